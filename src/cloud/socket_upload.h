#pragma once

#include "cloud/upload_body.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QTcpSocket;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Reads one HTTP/1.1 answer as its bytes arrive: the status line, the headers, then a body
// of the stated length, in chunks, or up to the end of the connection.
class HttpAnswerReader {
public:
    enum class State { NeedMore, Complete, Malformed };

    // For an answer to HEAD, or one whose status says it has no body, the headers are all.
    State feed(const QByteArray &bytes);
    // The connection has ended: an answer without a stated length is complete now.
    State closed();
    State state() const { return _state; }
    bool headersRead() const { return _headersRead; }

    int status() const { return _status; }
    const QByteArray &reason() const { return _reason; }
    const HeaderList &headers() const { return _headers; }
    QByteArray header(const QByteArray &name) const;
    const QByteArray &body() const { return _body; }
    const QString &problem() const { return _problem; }

    static constexpr qsizetype kMaxHead = 64 * 1024;
    static constexpr qsizetype kMaxBody = 1024 * 1024;

private:
    State parse();
    State parseHead();
    State parseChunks();
    State malformed(const QString &problem);

    QByteArray _buffer;
    State _state = State::NeedMore;
    bool _headersRead = false;
    int _status = 0;
    QByteArray _reason;
    HeaderList _headers;
    QByteArray _body;
    qint64 _length = -1; // -1: up to the end of the connection
    bool _chunked = false;
    QString _problem;
};

// One HTTP/1.1 request whose body is read from a file, sent on this thread over a connection
// of its own (TLS for https, verified as usual) and closed after the answer. The socket takes
// the file in large pieces as fast as the network drains it; Qt's network access manager
// hands an upload body to its network thread 16 KB per round trip, which holds a fast line to
// a fraction of what it carries. An answer that arrives while the body is still going out (a
// refusal before reading) ends the sending and is read at once. Redirects are answers.
//
// The signals mirror QNetworkReply's, so the same watch can be kept on both.
class SocketUpload : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Running, Answered, Failed, Unreadable, Aborted };

    SocketUpload(QUrl url, QByteArray method, HeaderList headers, std::unique_ptr<UploadBody> body,
                 QObject *parent = nullptr);
    ~SocketUpload() override;

    // Connects and sends; finished() comes later, never from inside start().
    void start();
    void abort();

    Outcome outcome() const { return _outcome; }
    bool isFinished() const { return _outcome != Outcome::Running; }
    const HttpAnswerReader &answer() const { return _answer; }
    // Why a failed request failed: the connection's trouble, or the file's.
    const QString &errorString() const { return _error; }
    // Whether any of the body had gone out when the connection failed.
    bool bodyStarted() const { return _handed > 0; }
    const QUrl &url() const { return _url; }

Q_SIGNALS:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void metaDataChanged();
    void finished();

private:
    void sendHead();
    void feed();
    void onBytesWritten(qint64 bytes);
    void onReadyRead();
    void onDisconnected();
    void fail(Outcome outcome, const QString &error);
    void finish(Outcome outcome);
    qint64 pendingInSocket() const;

    QUrl _url;
    QByteArray _method;
    HeaderList _headers;
    std::unique_ptr<UploadBody> _body;
    QPointer<QTcpSocket> _socket;
    HttpAnswerReader _answer;
    Outcome _outcome = Outcome::Running;
    QString _error;
    qint64 _headSize = 0;
    qint64 _written = 0; // bytes given to the socket, head included
    qint64 _taken = 0;   // bytes the system has taken from the socket, head included
    qint64 _handed = 0;  // bytes of the body the system has taken
    qint64 _received = 0;
    bool _headersSignalled = false;
};
