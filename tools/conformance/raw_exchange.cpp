#include "raw_exchange.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QSslSocket>

#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace conformance {

namespace {

// How much of the body is handed over at a time.
constexpr qint64 kPiece = 256 * 1024;

// Deletion is left to the event loop because run() may resume from inside the exchange's own
// done() signal, and destroying the sender there would pull it from under its emission. Going
// through QObject's virtual destructor also reaches the private one.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

RawExchange::RawExchange(QByteArray method, QUrl url, Headers headers, QByteArray body, qint64 cutAfter,
                         std::chrono::milliseconds stallLimit)
    : _method(std::move(method)), _url(std::move(url)), _headers(std::move(headers)), _body(std::move(body)),
      _cutAfter(cutAfter)
{
    _stall.setSingleShot(true);
    _stall.setInterval(stallLimit);
    // The limit is on silence, not on total time: took() and arrived() restart the timer. The
    // message counts whole seconds, so a limit of 1500 ms reads as 1 s.
    connect(&_stall, &QTimer::timeout, this, [this] {
        finish(
            QStringLiteral("nothing moved for %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(_stall.intervalAsDuration()).count()));
    });
}

RawExchange::~RawExchange()
{
    closePlain();
}

QCoro::Task<Reply> RawExchange::run(QByteArray method, QUrl url, Headers headers, QByteArray body,
                                    qint64 cutAfter, std::chrono::milliseconds stallLimit)
{
    std::unique_ptr<RawExchange, DeleteLater> exchange(new RawExchange(
        std::move(method), std::move(url), std::move(headers), std::move(body), cutAfter, stallLimit));
    // start() can fail at once, for instance on an unknown scheme, before the next line listens
    // for done(). Nothing is missed, because finish() queues the signal instead of emitting it
    // directly.
    exchange->start();
    co_await qCoro(exchange.get(), &RawExchange::done);
    co_return exchange->_reply;
}

QByteArray RawExchange::head() const
{
    QByteArray target = _url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (_url.hasQuery())
        target += '?' + _url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = _url.host(QUrl::FullyEncoded).toLatin1();
    if (_url.port() != -1)
        host += ':' + QByteArray::number(_url.port());
    QByteArray text = _method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : _headers)
        text += name + ": " + value + "\r\n";
    if (!_body.isEmpty() || _method == "POST" || _method == "PUT" || _method == "PATCH")
        text += "Content-Length: " + QByteArray::number(_body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

void RawExchange::start()
{
    // The head has to be built while _body is still in place, since Content-Length comes from its
    // size. _headSize then marks where the body begins in _out, and the cut is measured from
    // there.
    const QByteArray requestHead = head();
    _headSize = requestHead.size();
    _out = requestHead + _body;
    _body.clear();
    _stall.start();
    if (_url.scheme() == u"http")
        startPlain();
    else if (_url.scheme() == u"https")
        startTls();
    else
        finish(QStringLiteral("not an http(s) address: %1").arg(_url.toString()));
}

qint64 RawExchange::sendEnd() const
{
    // With a head of 200 bytes, a body of 5000 and a cut at 1000 this gives 1200. A cut beyond the
    // body gives the whole 5200; took() then never reaches its limit and the exchange runs as if
    // uncut.
    return _cutAfter >= 0 ? std::min<qint64>(_out.size(), _headSize + _cutAfter) : _out.size();
}

bool RawExchange::took(qint64 bytes)
{
    _written += bytes;
    _stall.start();
    // A cut of 0 breaks off as soon as the head is out. A cut equal to the body size still breaks
    // off, after the last byte, without waiting for the answer.
    if (_cutAfter >= 0 && _written >= _headSize + _cutAfter) {
        finish(
            QStringLiteral("the connection was broken after %1 bytes of the body").arg(_written - _headSize));
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------ plain http

void RawExchange::startPlain()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = _url.host().toUtf8();
    const QByteArray port = QByteArray::number(_url.port(80));
    const int resolved = getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (resolved != 0 || !found) {
        finish(QStringLiteral("cannot resolve %1: %2")
                   .arg(_url.host(), QString::fromLocal8Bit(gai_strerror(resolved))));
        return;
    }
    // Non-blocking, so connect() normally returns with EINPROGRESS and its outcome is collected in
    // plainWritable().
    _fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    const int connected = _fd < 0 ? -1 : ::connect(_fd, found->ai_addr, found->ai_addrlen);
    // Saved now because freeaddrinfo() may change errno.
    const int error = errno;
    freeaddrinfo(found);
    if (_fd < 0 || (connected != 0 && error != EINPROGRESS)) {
        finish(QStringLiteral("cannot connect to %1: %2")
                   .arg(_url.authority(), QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    _readable = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
    _writable = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Write, this);
    connect(_readable, &QSocketNotifier::activated, this, &RawExchange::plainReadable);
    connect(_writable, &QSocketNotifier::activated, this, &RawExchange::plainWritable);
}

void RawExchange::plainWritable()
{
    if (_finished)
        return;
    // The first writable event only says that the connection attempt is over; SO_ERROR tells
    // whether it succeeded.
    if (!_connected) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            finish(QStringLiteral("cannot connect to %1: %2")
                       .arg(_url.authority(), QString::fromLocal8Bit(std::strerror(error))));
            return;
        }
        _connected = true;
    }
    const qint64 end = sendEnd();
    while (_written < end) {
        const qint64 piece = std::min(kPiece, end - _written);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would by default end the process. A partial send is normal: _written advances by what
        // was taken and the loop goes on from there.
        const ssize_t sent = ::send(_fd, _out.constData() + _written, std::size_t(piece), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // The peer closed: its answer, if it gave one, is still to be read.
            _writable->setEnabled(false);
            return;
        }
        if (!took(sent))
            return;
    }
    // An idle socket stays writable, so a notifier left on would keep firing while the answer is
    // awaited.
    _writable->setEnabled(false);
}

void RawExchange::plainReadable()
{
    if (_finished)
        return;
    char piece[65536];
    while (true) {
        const ssize_t got = ::recv(_fd, piece, sizeof piece, 0);
        if (got > 0) {
            arrived(QByteArray(piece, got));
            if (_finished)
                return;
            continue;
        }
        if (got == 0) {
            ended(QStringLiteral("the connection closed before a whole answer"));
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        ended(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
}

void RawExchange::closePlain()
{
    // The notifiers go before the descriptor they watch. Resetting the fields lets the destructor
    // call this again after finish() has done so.
    delete _readable;
    delete _writable;
    _readable = nullptr;
    _writable = nullptr;
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

// ------------------------------------------------------------------------ https

void RawExchange::startTls()
{
    _socket = new QSslSocket(this);
    connect(_socket, &QSslSocket::encrypted, this, &RawExchange::tlsSendMore);
    connect(_socket, &QSslSocket::bytesWritten, this, [this](qint64 bytes) {
        if (!_finished && took(bytes))
            tlsSendMore();
    });
    connect(_socket, &QSslSocket::readyRead, this, [this] {
        if (!_finished)
            arrived(_socket->readAll());
    });
    connect(_socket, &QSslSocket::disconnected, this, [this] {
        if (!_finished) {
            // Appended directly and not through arrived(), so that the last bytes are parsed with
            // the connection known to be closed.
            _buffer += _socket->readAll();
            ended(QStringLiteral("the connection closed before a whole answer"));
        }
    });
    connect(_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (!_finished) {
            _buffer += _socket->readAll();
            ended(_socket->errorString());
        }
    });
    _socket->connectToHostEncrypted(_url.host(), quint16(_url.port(443)));
}

void RawExchange::tlsSendMore()
{
    const qint64 end = sendEnd();
    // Keeps the socket's own buffer small: a piece is added only while less than 256 KiB waits, so
    // under 512 KiB is held there however large the body is. _queued runs ahead of _written, and
    // bytesWritten brings the next round.
    while (!_finished && _queued < end && _socket->bytesToWrite() < kPiece) {
        const qint64 taken = _socket->write(_out.constData() + _queued, std::min(kPiece, end - _queued));
        if (taken <= 0)
            return;
        _queued += taken;
    }
}

// ------------------------------------------------------------------------ the answer

void RawExchange::arrived(const QByteArray &bytes)
{
    _buffer += bytes;
    _stall.start();
    if (parse(false))
        finish();
}

void RawExchange::ended(const QString &why)
{
    if (parse(true))
        finish();
    else
        finish(why);
}

void RawExchange::finish(const QString &failure)
{
    if (_finished)
        return;
    // Set before anything is closed: abort() can emit signals, and their handlers must find the
    // exchange over.
    _finished = true;
    _stall.stop();
    if (!failure.isEmpty()) {
        // parse() may have filled in the status and headers of an answer that never became whole;
        // a failure must not carry them.
        _reply = Reply{};
        _reply.failure = failure;
    }
    closePlain();
    if (_socket)
        _socket->abort();
    QMetaObject::invokeMethod(this, &RawExchange::done, Qt::QueuedConnection);
}

bool RawExchange::parse(bool closed)
{
    std::optional<Reply> reply = parseAnswer(_buffer, _method == "HEAD", closed);
    if (!reply)
        return false;
    _reply = std::move(*reply);
    return true;
}

} // namespace conformance
