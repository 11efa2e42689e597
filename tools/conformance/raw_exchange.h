#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "answer_parse.h"

#include <chrono>
#include <optional>

class QSocketNotifier;
class QSslSocket;

namespace conformance {

// One HTTP/1.1 request on a connection of its own, closed after the answer, as the program
// sends its uploads. The body goes out as fast as the connection takes it; an answer that
// arrives meanwhile (a refusal before the body is read) ends the sending and is read whole.
//
// Over plain http the connection is a system socket of its own: a peer that answers early and
// closes makes the next write fail, and both Qt's network access manager and QTcpSocket then
// drop the connection with the answer unread in the system's buffers; read here, it is kept.
// Over https (a hosted project) a QSslSocket, verified as usual, which has that weakness.
class RawExchange : public QObject {
    Q_OBJECT
public:
    // `cutAfter` >= 0 breaks the connection once that many bytes of the body went out.
    static QCoro::Task<Reply> run(QByteArray method, QUrl url, Headers headers, QByteArray body,
                                  qint64 cutAfter, std::chrono::milliseconds stallLimit);

Q_SIGNALS:
    void done();

private:
    RawExchange(QByteArray method, QUrl url, Headers headers, QByteArray body, qint64 cutAfter,
                std::chrono::milliseconds stallLimit);
    ~RawExchange() override;

    void start();
    QByteArray head() const;
    // The end of what may be sent: all of it, or the head and the body up to the cut.
    qint64 sendEnd() const;
    // Counts bytes the system took; false when the cut has been reached (and the exchange ended).
    bool took(qint64 bytes);

    void startPlain();
    void plainWritable();
    void plainReadable();
    void closePlain();

    void startTls();
    void tlsSendMore();

    void arrived(const QByteArray &bytes);
    void ended(const QString &why);
    void finish(const QString &failure = {});
    // Parses what has arrived; true when the answer is whole.
    bool parse(bool closed);

    QByteArray _method;
    QUrl _url;
    Headers _headers;
    QByteArray _body;
    qint64 _cutAfter;
    QByteArray _out;     // the head, then the body
    qint64 _queued = 0;  // bytes of _out given to the connection
    qint64 _written = 0; // bytes of _out the system has taken
    qint64 _headSize = 0;
    QTimer _stall;
    bool _finished = false;
    QByteArray _buffer;
    Reply _reply;

    int _fd = -1;
    bool _connected = false;
    QSocketNotifier *_readable = nullptr;
    QSocketNotifier *_writable = nullptr;

    QPointer<QSslSocket> _socket;
};

} // namespace conformance
