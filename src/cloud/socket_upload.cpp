/*
 * Sends one HTTP/1.1 request over a socket of its own and parses the answer as its bytes arrive.
 * start() connects, sendHead() writes the request head, and feed() tops up the socket with pieces
 * of the body whenever bytesWritten reports progress. onReadyRead() passes incoming bytes to
 * HttpAnswerReader, whose state decides whether to wait, answer or fail. The counters _written and
 * _taken include the head, so body progress is found by subtracting _headSize. Endings go through
 * finish(), which settles the outcome, drops the connection and queues finished().
 */
#include "cloud/socket_upload.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace {

// What the socket may hold beyond what the system has taken; a piece of the file per read.
constexpr qint64 kPending = 1024 * 1024;
constexpr qint64 kPiece = 256 * 1024;

// Accepts only visible ASCII without a colon, so a header name followed by a space, as in "Name :
// x", is refused. Bytes from 0x80 up fail whether char is signed or not.
bool isToken(const QByteArray &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f && c != ':'; });
}

} // namespace

QByteArray HttpAnswerReader::header(const QByteArray &name) const
{
    for (const auto &[key, value] : _headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpAnswerReader::State HttpAnswerReader::malformed(const QString &problem)
{
    _problem = problem;
    _state = State::Malformed;
    return _state;
}

HttpAnswerReader::State HttpAnswerReader::feed(const QByteArray &bytes)
{
    // Complete and Malformed are final: bytes that come afterwards are dropped and the same state
    // is returned.
    if (_state != State::NeedMore)
        return _state;
    _buffer += bytes;
    return parse();
}

HttpAnswerReader::State HttpAnswerReader::closed()
{
    if (_state != State::NeedMore)
        return _state;
    // With neither a length nor chunks, only the end of the connection marks the end of the body.
    // In the other two forms it means a cut-off answer, since a full one would have left NeedMore
    // already.
    if (_headersRead && _length < 0 && !_chunked) {
        _body += std::exchange(_buffer, {});
        _state = State::Complete;
        return _state;
    }
    return malformed(_headersRead ? QStringLiteral("the answer ended early") : QStringLiteral("no answer"));
}

HttpAnswerReader::State HttpAnswerReader::parse()
{
    // Loops because an interim answer returns Complete without setting _headersRead, and the real
    // head may already follow in the same buffer. _state itself stays NeedMore meanwhile.
    while (!_headersRead) {
        const State head = parseHead();
        if (head != State::Complete)
            return head;
    }
    if (_chunked)
        return parseChunks();
    if (_length >= 0) {
        // With _length 10, 7 bytes in _body and 5 in _buffer, missing is 3: three bytes move over,
        // the answer is complete and two stay behind unread.
        const qint64 missing = _length - _body.size();
        _body += _buffer.left(missing);
        _buffer.remove(0, std::min<qint64>(missing, _buffer.size()));
        if (_body.size() == _length)
            _state = State::Complete;
        return _state;
    }
    _body += std::exchange(_buffer, {});
    if (_body.size() > kMaxBody)
        return malformed(QStringLiteral("the answer is too long"));
    return _state;
}

HttpAnswerReader::State HttpAnswerReader::parseHead()
{
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return _buffer.size() > kMaxHead ? malformed(QStringLiteral("the answer's headers are too long"))
                                         : State::NeedMore;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // below.
    const QList<QByteArray> lines = _buffer.left(end).split('\n');
    _buffer.remove(0, end + 4);

    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    bool valid = false;
    const int status = parts.size() >= 2 ? parts[1].toInt(&valid) : 0;
    if (!statusLine.startsWith("HTTP/1.") || !valid || status < 100 || status > 999)
        return malformed(QStringLiteral("not an HTTP answer"));
    HeaderList headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return malformed(QStringLiteral("a malformed header"));
        headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // An interim answer (100 Continue) comes before the real one.
    if (status < 200)
        return State::Complete;

    _status = status;
    _reason = parts.mid(2).join(' ');
    _headers = std::move(headers);
    _headersRead = true;
    const QByteArray encoding = header("Transfer-Encoding").toLower();
    const QByteArray length = header("Content-Length");
    // The order matters: 204 and 304 have no body whatever their headers say, and chunked
    // overrides a Content-Length. If none of these applies, _length stays -1 and the body runs
    // until the connection closes.
    if (status == 204 || status == 304) {
        _length = 0;
    } else if (encoding.contains("chunked")) {
        _chunked = true;
    } else if (!length.isEmpty()) {
        bool number = false;
        _length = length.toLongLong(&number);
        if (!number || _length < 0)
            return malformed(QStringLiteral("a malformed Content-Length"));
        if (_length > kMaxBody)
            return malformed(QStringLiteral("the answer is too long"));
    }
    return State::Complete;
}

HttpAnswerReader::State HttpAnswerReader::parseChunks()
{
    while (true) {
        const qsizetype lineEnd = _buffer.indexOf("\r\n");
        if (lineEnd < 0)
            return _state;
        // The size is hexadecimal, and anything after a semicolon is an extension to ignore:
        // "1a;x=y" means 26 bytes.
        const QByteArray sizeText = _buffer.left(lineEnd).split(';').first().trimmed();
        bool valid = false;
        const qint64 size = sizeText.toLongLong(&valid, 16);
        if (!valid || size < 0)
            return malformed(QStringLiteral("a malformed chunk"));
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            const qsizetype trailersEnd = _buffer.indexOf("\r\n\r\n", lineEnd);
            if (_buffer.mid(lineEnd, 4) != "\r\n\r\n" && trailersEnd < 0)
                return _state;
            _buffer.clear();
            _state = State::Complete;
            return _state;
        }
        if (_body.size() + size > kMaxBody)
            return malformed(QStringLiteral("the answer is too long"));
        // A chunk is taken only once it is whole. For "5\r\nhello\r\n" lineEnd is 1, so 1 + 2 + 5
        // + 2 = 10 bytes are needed; until then the buffer is left alone and the size line is
        // parsed again next time.
        if (_buffer.size() < lineEnd + 2 + size + 2)
            return _state;
        _body += _buffer.mid(lineEnd + 2, size);
        _buffer.remove(0, lineEnd + 2 + size + 2);
    }
}

SocketUpload::SocketUpload(QUrl url, QByteArray method, HeaderList headers, std::unique_ptr<UploadBody> body,
                           QObject *parent)
    : QObject(parent), _url(std::move(url)), _method(std::move(method)), _headers(std::move(headers)),
      _body(std::move(body))
{
}

SocketUpload::~SocketUpload()
{
    if (_socket)
        _socket->abort();
}

void SocketUpload::start()
{
    const bool secure = _url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure) {
        if (!QSslSocket::supportsSsl()) {
            fail(Outcome::Failed, QStringLiteral("TLS is not available"));
            return;
        }
        auto *socket = new QSslSocket(this);
        _socket = socket;
        // Waits for the TLS handshake, not just the connection, so that no part of the request
        // goes out unencrypted.
        connect(socket, &QSslSocket::encrypted, this, &SocketUpload::sendHead);
        socket->connectToHostEncrypted(_url.host(), quint16(_url.port(443)));
    } else {
        _socket = new QTcpSocket(this);
        connect(_socket, &QTcpSocket::connected, this, &SocketUpload::sendHead);
        _socket->connectToHost(_url.host(), quint16(_url.port(80)));
    }
    connect(_socket, &QTcpSocket::bytesWritten, this, &SocketUpload::onBytesWritten);
    connect(_socket, &QTcpSocket::readyRead, this, &SocketUpload::onReadyRead);
    connect(_socket, &QTcpSocket::disconnected, this, &SocketUpload::onDisconnected);
    connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer closing is the normal end of an answer without a stated length, so it is judged
        // by what was read instead of failing outright.
        if (error == QAbstractSocket::RemoteHostClosedError)
            onDisconnected();
        else
            fail(Outcome::Failed, _socket->errorString());
    });
}

void SocketUpload::abort()
{
    if (!isFinished())
        finish(Outcome::Aborted);
}

void SocketUpload::sendHead()
{
    if (isFinished())
        return;
    QByteArray target = _url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (_url.hasQuery())
        target += '?' + _url.query(QUrl::FullyEncoded).toUtf8();
    // Host, Content-Length and Connection are written here, so _headers must not hold them too or
    // they would go out twice.
    QByteArray head = _method + ' ' + target + " HTTP/1.1\r\nHost: " +
                      _url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toUtf8() + "\r\n";
    for (const auto &[name, value] : _headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(_body->size()) + "\r\nConnection: close\r\n\r\n";
    _headSize = head.size();
    _written += _socket->write(head);
    feed();
}

qint64 SocketUpload::pendingInSocket() const
{
    qint64 pending = _socket->bytesToWrite();
    // Under TLS, data leaves the plain buffer once encrypted but may still wait in the encrypted
    // one. Without counting both, feed() would read on into memory faster than the network drains
    // it.
    if (const auto *secure = qobject_cast<const QSslSocket *>(_socket.data()))
        pending += secure->encryptedBytesToWrite();
    return pending;
}

void SocketUpload::feed()
{
    // Once the answer has begun the service is not reading any more.
    while (!isFinished() && !_answer.headersRead() && _written < _headSize + _body->size() &&
           pendingInSocket() < kPending) {
        // The last piece is cut to what remains, so the body never exceeds the announced
        // Content-Length: 600 KiB read in full pieces goes as 256, 256 and 88. The limit is tested
        // before each write, so the socket may hold almost one piece more than kPending.
        QByteArray piece(std::min(kPiece, _headSize + _body->size() - _written), Qt::Uninitialized);
        const qint64 got = _body->read(piece.data(), piece.size());
        // More bytes are still owed at this point, so an early end of the file counts as a failure
        // just like a read error.
        if (got <= 0) {
            fail(Outcome::Unreadable, _body->failure().isEmpty() ? _body->errorString() : _body->failure());
            return;
        }
        _written += _socket->write(piece.constData(), got);
    }
}

void SocketUpload::onBytesWritten(qint64 bytes)
{
    if (isFinished())
        return;
    // The head goes first; what the system took beyond it is the body's.
    _taken += bytes;
    // With a head of 200 bytes, 150 taken gives 0 and 1000 taken gives 800.
    _handed = std::clamp<qint64>(_taken - _headSize, 0, _body->size());
    feed();
    Q_EMIT uploadProgress(_handed, _body->size());
}

void SocketUpload::onReadyRead()
{
    if (isFinished())
        return;
    const QByteArray bytes = _socket->readAll();
    _received += bytes.size();
    const HttpAnswerReader::State state = _answer.feed(bytes);
    if (_answer.headersRead() && !_headersSignalled) {
        _headersSignalled = true;
        Q_EMIT metaDataChanged();
    }
    Q_EMIT downloadProgress(_received, -1);
    // An answer that completes before the body is out still counts as Answered; finish() then
    // drops the unsent rest.
    if (state == HttpAnswerReader::State::Complete)
        finish(Outcome::Answered);
    else if (state == HttpAnswerReader::State::Malformed)
        fail(Outcome::Failed,
             QStringLiteral("Unexpected answer from the cloud storage: ") + _answer.problem());
}

void SocketUpload::onDisconnected()
{
    if (isFinished())
        return;
    // Bytes may still be unread when the connection ends. They must reach the reader before
    // closed() judges the answer, and they may finish the request themselves.
    if (_socket->bytesAvailable() > 0)
        onReadyRead();
    if (isFinished())
        return;
    if (_answer.closed() == HttpAnswerReader::State::Complete)
        finish(Outcome::Answered);
    else if (_written < _headSize + _body->size() || _handed < _body->size())
        fail(Outcome::Failed, QStringLiteral("Connection closed before the upload was complete"));
    else
        fail(Outcome::Failed, QStringLiteral("Connection closed"));
}

void SocketUpload::fail(Outcome outcome, const QString &error)
{
    if (isFinished())
        return;
    _error = error;
    finish(outcome);
}

void SocketUpload::finish(Outcome outcome)
{
    // The outcome is set and the signals are cut before abort(), which can emit disconnected at
    // once and would otherwise lead back into the handlers.
    _outcome = outcome;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    // Always later: whoever waits has started waiting by then.
    QMetaObject::invokeMethod(this, &SocketUpload::finished, Qt::QueuedConnection);
}
