/*
 * Starts a storage emulator as a child process, finds out its port and steers it while it runs.
 * The constructor fixes the arguments that stay the same, and start() adds the port, which it
 * learns from the child's output and keeps for later starts. Faults, limits, the reset and the
 * request journal all travel as small HTTP exchanges through control(), which needs a running
 * child. Stored objects are read straight from the data folder instead. Calls block the calling
 * thread until they are done or time out.
 */
#include "emulator_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

EmulatorProcess::EmulatorProcess(Key key, QStringList extraArguments, const QString &dataParent)
    : _data(dataParent.isEmpty()
                ? std::make_unique<QTemporaryDir>()
                : std::make_unique<QTemporaryDir>(dataParent + QStringLiteral("/korvane-emulator-XXXXXX")))
{
    // Kept for every start, so a restart uses the same folder, bucket and key. The port is left
    // out because it is known only after the first start.
    _arguments = QStringList{QStringLiteral("--data"), _data->path(), QStringLiteral("--bucket"), _bucket,
                             QStringLiteral("--exit-with-stdin")} +
                 extraArguments;
    if (key == Key::Random) {
        // Eight 32-bit numbers are 32 bytes, which become 64 hexadecimal digits after the prefix.
        quint32 random[8];
        QRandomGenerator::system()->fillRange(random);
        _anonKey =
            QStringLiteral("test-key-") +
            QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
        _arguments << QStringLiteral("--anon-key") << _anonKey;
    }
    _process.setProgram(QStringLiteral(KORVANE_STORAGE_EMULATOR));
    // The child's error output goes straight to ours, while its standard output stays readable
    // here, where start() looks for the address.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A constructor cannot return the result, so callers ask isRunning() afterwards.
    start();
}

EmulatorProcess::~EmulatorProcess()
{
    // Runs before the members are destroyed, so the child is told to end before its data folder is
    // removed.
    stop();
}

bool EmulatorProcess::start()
{
    if (isRunning())
        return true;
    // Port 0 the first time; afterwards the same port, so clients configured with url() find it again.
    _process.setArguments(QStringList{QStringLiteral("--port"), QString::number(_port)} + _arguments);
    _process.start();
    if (!_process.waitForStarted(10'000))
        return false;

    static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    // One deadline for the whole wait: each read gets only what is left of the 30 seconds. The
    // loop also ends early when the child exits, for example because of a bad argument.
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
        if (!_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            continue;
        output += _process.readAllStandardOutput();
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            // From here on url() is valid, and the next start() asks for this same port.
            _port = match.captured(1).toInt();
            return true;
        }
    }
    // A child that is still running but never announced its address is not left behind.
    stop();
    return false;
}

// Leaves _port as it is, which is what lets start() come back at the same address.
void EmulatorProcess::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    // Closing its standard input ends it everywhere; terminate() as well where it listens for that.
    _process.closeWriteChannel();
    _process.terminate();
    // A child that ignores both requests for 10 seconds is killed, and the second wait collects
    // it.
    if (!_process.waitForFinished(10'000)) {
        _process.kill();
        _process.waitForFinished(5'000);
    }
}

// The method stays empty and the status 0, so requests of any method under this path get their
// normal answer, only later. With 300, each of them is held for 300 ms.
void EmulatorProcess::slowObjectRequests(int ms)
{
    EmulatorFault fault;
    fault.pathPrefix = QStringLiteral("/storage/v1/object");
    fault.stallMs = ms;
    fault.times = -1;
    setFault(fault);
}

// Before the first successful start the port in it is 0.
QString EmulatorProcess::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

// Sends one request and returns the body of the answer. The status line is not looked at. An empty
// result can mean no connection, an incomplete answer or an empty body.
QByteArray EmulatorProcess::control(const QByteArray &method, const QByteArray &path, const QByteArray &body)
{
    // A blocking exchange keeps the caller's event loop out of it.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(_port));
    if (!socket.waitForConnected(10'000))
        return {};
    // Asking for the connection to be closed makes the end of the connection mark the end of the
    // answer, so no length has to be parsed below.
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                 "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    socket.waitForBytesWritten(10'000);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10'000))
        answer += socket.readAll();
    // Picks up bytes that arrived together with the close, after which the loop no longer runs.
    answer += socket.readAll();
    // The body starts after the blank line: in "HTTP/1.1 200 OK\r\n\r\n{}" the separator is at 15,
    // so the body starts at 19.
    const qsizetype bodyStart = answer.indexOf("\r\n\r\n");
    return bodyStart < 0 ? QByteArray() : answer.mid(bodyStart + 4);
}

// Sends each field, defaults included, so the emulator gets a complete description. The body
// travels as a JSON string and so has to be valid UTF-8 text.
void EmulatorProcess::setFault(const EmulatorFault &fault)
{
    QJsonObject description;
    description.insert(QLatin1String("method"), fault.method);
    description.insert(QLatin1String("path_prefix"), fault.pathPrefix);
    description.insert(QLatin1String("status"), fault.status);
    description.insert(QLatin1String("body"), QString::fromUtf8(fault.body));
    description.insert(QLatin1String("content_type"), fault.contentType);
    QJsonObject headers;
    for (auto it = fault.headers.begin(); it != fault.headers.end(); ++it)
        headers.insert(it.key(), it.value());
    description.insert(QLatin1String("headers"), headers);
    description.insert(QLatin1String("stall_ms"), fault.stallMs);
    description.insert(QLatin1String("drop"), fault.drop);
    description.insert(QLatin1String("drop_after_bytes"), fault.dropAfterBytes);
    description.insert(QLatin1String("stall_after_bytes"), fault.stallAfterBytes);
    description.insert(QLatin1String("read_rate"), fault.readRate);
    description.insert(QLatin1String("store_short_by"), fault.storeShortBy);
    description.insert(QLatin1String("alter_tail"), fault.alterTail);
    description.insert(QLatin1String("times"), fault.times);
    description.insert(QLatin1String("chunk_delay_us"), fault.chunkDelayUs);
    description.insert(QLatin1String("slow_bytes"), fault.slowBytes);
    description.insert(QLatin1String("trickle_bytes"), fault.trickleBytes);
    description.insert(QLatin1String("trickle_ms"), fault.trickleMs);
    control("POST", "/__control/fault", QJsonDocument(description).toJson(QJsonDocument::Compact));
}

void EmulatorProcess::setLimits(qint64 standardLimit, qint64 globalLimit)
{
    QJsonObject limits;
    limits.insert(QLatin1String("standard"), standardLimit);
    limits.insert(QLatin1String("global"), globalLimit);
    control("POST", "/__control/limits", QJsonDocument(limits).toJson(QJsonDocument::Compact));
}

void EmulatorProcess::reset()
{
    control("POST", "/__control/reset");
}

// Without an answer the document is empty and so is the list, just as when nothing was requested.
// Fields absent from an entry take empty, zero or false values.
QList<RecordedRequest> EmulatorProcess::requests()
{
    QList<RecordedRequest> requests;
    const QJsonArray journal = QJsonDocument::fromJson(control("GET", "/__control/requests")).array();
    for (const QJsonValue &item : journal) {
        const QJsonObject entry = item.toObject();
        RecordedRequest request;
        request.method = entry.value(QLatin1String("method")).toString();
        request.path = entry.value(QLatin1String("path")).toString();
        request.target = entry.value(QLatin1String("target")).toString();
        const QJsonObject headers = entry.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            request.headers.insert(it.key(), it.value().toString());
        // Read as 64 bits: a body of 5 GiB is 5,368,709,120 bytes, more than an int holds.
        request.bodySize = entry.value(QLatin1String("body_size")).toInteger();
        request.status = entry.value(QLatin1String("status")).toInt();
        request.dropped = entry.value(QLatin1String("dropped")).toBool();
        // A request that was not multipart keeps `form` unset, which differs from a form with no
        // parts. Name and filename below follow the same rule, so a missing one can be told from
        // an empty one.
        if (entry.contains(QLatin1String("multipart"))) {
            QList<RecordedPart> parts;
            for (const QJsonValue &partValue : entry.value(QLatin1String("multipart")).toArray()) {
                const QJsonObject part = partValue.toObject();
                RecordedPart recorded;
                recorded.disposition = part.value(QLatin1String("disposition")).toString();
                if (part.contains(QLatin1String("name")))
                    recorded.name = part.value(QLatin1String("name")).toString();
                if (part.contains(QLatin1String("filename")))
                    recorded.filename = part.value(QLatin1String("filename")).toString();
                recorded.contentType = part.value(QLatin1String("content_type")).toString();
                recorded.size = part.value(QLatin1String("size")).toInteger();
                recorded.value = part.value(QLatin1String("value")).toString();
                parts.append(recorded);
            }
            request.form = parts;
        }
        requests.append(request);
    }
    return requests;
}

std::optional<QByteArray> EmulatorProcess::objectBytes(const QString &name) const
{
    // The emulator keeps each object in one flat file named after the percent-encoded name.
    const QString file =
        _data->path() + QLatin1Char('/') + _bucket + QLatin1Char('/') +
        QString::fromLatin1(QUrl::toPercentEncoding(name, QByteArray(), QByteArrayLiteral(".~")));
    // Dots and tildes are encoded besides the usual characters, so "a/b.db" is the file
    // "a%2Fb%2Edb". As this reads the disk, it works with the emulator stopped too. An empty
    // object gives empty bytes, not nullopt.
    QFile object(file);
    if (!object.open(QIODevice::ReadOnly))
        return std::nullopt;
    return object.readAll();
}
