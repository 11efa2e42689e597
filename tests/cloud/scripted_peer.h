#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

// An HTTP peer on loopback, on a port the system picks, that answers each request the way
// the test's script says, down to the byte and the millisecond: for servers that misbehave in
// ways a real one (or the storage emulator) cannot be made to. It runs on the test's event
// loop, so the client under test must not block it. Every answer it drips or floods is
// bounded, and stops as soon as the client goes away.
class ScriptedPeer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        qint64 bodySize = 0;
    };
    // Called once a request and its whole body have been read.
    using Script = std::function<void(const Request &, QTcpSocket &)>;

    explicit ScriptedPeer(Script script) : _script(std::move(script))
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection())
                serve(socket);
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    const QList<Request> &requests() const { return _requests; }
    // Bytes of answers written so far.
    qint64 written() const { return _written; }

    // A whole answer at once, then the connection closes.
    void answer(QTcpSocket &socket, const QByteArray &head, const QByteArray &body = {})
    {
        QByteArray all = head;
        if (!head.contains("\r\nContent-Length:"))
            all += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        all += "Connection: close\r\n\r\n" + body;
        write(socket, all);
        socket.disconnectFromHost();
    }

    // `first` at once, then `rest` `piece` bytes every `interval` ms while the client listens.
    void drip(QTcpSocket &socket, const QByteArray &first, const QByteArray &rest, int interval,
              int piece = 1)
    {
        write(socket, first);
        auto *timer = new QTimer(&socket);
        auto at = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, &socket, [this, &socket, timer, rest, at, piece] {
            if (*at >= rest.size() || socket.state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                socket.disconnectFromHost();
                return;
            }
            write(socket, rest.mid(*at, piece));
            *at += piece;
        });
        timer->start(interval);
    }

    // `head`, then chunks of a chunked body as fast as the client takes them, up to `limit` bytes.
    void flood(QTcpSocket &socket, const QByteArray &head, qint64 limit)
    {
        write(socket, head + "Transfer-Encoding: chunked\r\n\r\n");
        const QByteArray piece(64 * 1024, ' ');
        const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        const auto more = [this, &socket, chunk, limit] {
            while (socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() < 1024 * 1024 &&
                   _written < limit)
                write(socket, chunk);
        };
        connect(&socket, &QTcpSocket::bytesWritten, &socket, more);
        more();
    }

private:
    void write(QTcpSocket &socket, const QByteArray &bytes)
    {
        _written += bytes.size();
        socket.write(bytes);
    }

    void serve(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto request = std::make_shared<Request>();
        auto headRead = std::make_shared<bool>(false);
        auto bodyLeft = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            *buffer += socket->readAll();
            if (!*headRead) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
                request->method = start.value(0);
                request->target = start.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        request->headers.insert(lines[i].left(colon).trimmed().toLower(),
                                                lines[i].mid(colon + 1).trimmed());
                }
                *bodyLeft = request->headers.value("content-length").toLongLong();
                *headRead = true;
                buffer->remove(0, end + 4);
            }
            const qint64 taken = std::min<qint64>(*bodyLeft, buffer->size());
            request->bodySize += taken;
            *bodyLeft -= taken;
            buffer->remove(0, taken);
            if (*bodyLeft > 0 || request->method.isEmpty())
                return;
            const Request done = *request;
            *request = Request();
            *headRead = false;
            _requests.append(done);
            _script(done, *socket);
        });
    }

    Script _script;
    QTcpServer _server;
    QList<Request> _requests;
    qint64 _written = 0;
};
