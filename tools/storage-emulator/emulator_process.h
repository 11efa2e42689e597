#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A fault the emulator plays on the next matching request(s): an answer of its own, a
// stall before answering, or a dropped connection (after drop_after_bytes of the body).
struct EmulatorFault {
    QString method;     // empty: any
    QString pathPrefix; // e.g. "/storage/v1/object"
    int status = 0;     // 0: answer normally (after any stall)
    QByteArray body;
    QString contentType;
    QMap<QString, QString> headers; // further headers of the answer
    int stallMs = 0;
    bool drop = false;
    qint64 dropAfterBytes = 0;
    qint64 stallAfterBytes = 0; // with stallMs: stall after reading this much, then drop
    int times = 1;              // negative: every request
    int chunkDelayUs = 0;       // a pause after each piece of the body read, to slow an upload down
    qint64 slowBytes = 0;       // ...for this many bytes of the body (0: all of it)
    qint64 readRate = 0;        // the body is read at this many bytes per second (0: at once)
    int trickleBytes = 0;       // the answer's body sent in pieces of this size...
    int trickleMs = 0;          // ...with this pause between them
    qint64 storeShortBy = 0;    // the stored object loses this many bytes at its end
    bool alterTail = false;     // the stored object's last byte is changed, its size kept

    // One answer of the emulator's choosing to the next matching request.
    static EmulatorFault answer(QString method, QString pathPrefix, int status, QByteArray body = {})
    {
        EmulatorFault fault;
        fault.method = std::move(method);
        fault.pathPrefix = std::move(pathPrefix);
        fault.status = status;
        fault.body = std::move(body);
        return fault;
    }
};

// One part of a multipart form, as the emulator's parser saw it.
struct RecordedPart {
    QString disposition; // the raw Content-Disposition value
    std::optional<QString> name;
    std::optional<QString> filename; // with quoted-string escapes undone
    QString contentType;
    qint64 size = 0;
    QString value; // text fields only
};

// One request the emulator received.
struct RecordedRequest {
    QString method;
    QString path;                   // decoded
    QString target;                 // as sent
    QMap<QString, QString> headers; // names in lower case
    qint64 bodySize = 0;
    std::optional<QList<RecordedPart>> form;
    int status = 0;
    bool dropped = false;

    QString header(const QString &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QString &name) const { return headers.contains(name.toLower()); }
};

// Runs the storage emulator (korvane-storage-emulator) as a child process on a loopback port
// the system picks, with its own data folder and a fresh random key; for tests, benchmarks and
// the developer tools. The child ends with this object, and also when the process that started
// it dies (it exits when its standard input closes).
class EmulatorProcess {
public:
    enum class Key { Random, EmulatorDefault };

    // Starts it at once. A random key by default; EmulatorDefault starts it with its built-in
    // demo key, which the caller then does not know (anonKey() is empty).
    // `extraArguments` go to the emulator's command line; its data folder is made in
    // `dataParent` (the system's temporary folder when empty).
    explicit EmulatorProcess(Key key = Key::Random, QStringList extraArguments = {},
                             const QString &dataParent = {});
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    bool isRunning() const { return _process.state() == QProcess::Running && _port > 0; }
    // Stops it (clients then find nothing listening); start() brings it back on the same port
    // with the same key and objects.
    void stop();
    bool start();

    QString url() const;
    const QString &anonKey() const { return _anonKey; }
    const QString &bucket() const { return _bucket; }

    void setFault(const EmulatorFault &fault);
    // The largest standard upload and the largest resumable one, until reset().
    void setLimits(qint64 standardLimit, qint64 globalLimit);
    // Holds back the answer to every object request by `ms` until reset(), so a run lasts
    // long enough to act during it.
    void slowObjectRequests(int ms);
    QList<RecordedRequest> requests();
    // Forgets faults and the journal, ends any stall in progress and restores the limits;
    // objects stay.
    void reset();
    // The stored object's bytes, or none when there is no such object.
    std::optional<QByteArray> objectBytes(const QString &name) const;

private:
    QByteArray control(const QByteArray &method, const QByteArray &path, const QByteArray &body = {});

    std::unique_ptr<QTemporaryDir> _data;
    QProcess _process;
    QStringList _arguments;
    QString _anonKey;
    QString _bucket = QStringLiteral("Korvane");
    int _port = 0;
};
