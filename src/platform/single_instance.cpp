#include "platform/single_instance.h"

#include "app/diagnostics.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

// A request is one short line; anything longer is not from this program.
constexpr qint64 kLongestLine = 64;
// A connection that says nothing is dropped after this long.
constexpr int kIdleMs = 5000;

QByteArray requestLine(SingleInstance::Request request)
{
    return request == SingleInstance::Request::Show ? QByteArrayLiteral("show\n")
                                                    : QByteArrayLiteral("hidden\n");
}

// The user's own folder for sockets and locks: the runtime folder ($XDG_RUNTIME_DIR, owner-only),
// else the temporary folder.
QString placeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), _key(std::move(key))
{
#ifdef Q_OS_WIN
    // A named pipe; its access list (UserAccessOption) admits this user only.
    _socketName = _key;
#else
    _socketName = placeFolder() + QLatin1Char('/') + _key + QStringLiteral(".socket");
#endif
}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
}

QString SingleInstance::keyForThisUser()
{
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QByteArray digest =
        QCryptographicHash::hash((user + QLatin1Char('\n') + store).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("korvane-cloud-sync-") + QString::fromLatin1(digest.toHex().left(16));
}

SingleInstance::Role SingleInstance::claim(Request request, std::chrono::milliseconds wait)
{
    _lock = std::make_unique<QLockFile>(placeFolder() + QLatin1Char('/') + _key + QStringLiteral(".lock"));
    // Held as long as the program runs: never taken for stale because of its age, only when the
    // process that holds it is gone.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0)) {
        _listen();
        return Role::First;
    }
    if (_lock->error() != QLockFile::LockFailedError) {
        // The folder cannot hold a lock: run on, as a program without the hand-over.
        qCWarning(lcApp) << "Single instance: the lock file cannot be made in" << placeFolder();
        _lock.reset();
        return Role::First;
    }
    return _handOver(request, wait) ? Role::HandedOver : Role::NoAnswer;
}

bool SingleInstance::_listen()
{
    // Only the holder of the lock listens, so a socket still there was left by a program that
    // ended without removing it.
    QLocalServer::removeServer(_socketName);
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketName)) {
        qCWarning(lcApp).noquote() << "Single instance: cannot listen on" << _socketName << ":"
                                   << _server->errorString();
        _server.reset();
        return false;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection())
            _serve(socket);
    });
    return true;
}

void SingleInstance::_serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kIdleMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kLongestLine)
                socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(kLongestLine + 1).trimmed();
        if (line != "show" && line != "hidden") {
            socket->abort();
            return;
        }
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        const Request request = line == "show" ? Request::Show : Request::StayHidden;
        qCInfo(lcApp).noquote().nospace()
            << "Single instance: a later start sent \"" << QString::fromLatin1(line) << '"';
        Q_EMIT requested(request);
    });
}

bool SingleInstance::_handOver(Request request, std::chrono::milliseconds wait)
{
    // The first instance may still be on its way to listening: try until the deadline. Blocking
    // waits are right here, in a process that has no window and ends once this is done.
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(_socketName);
        if (!socket.waitForConnected(
                int(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), 1000))))) {
            QThread::msleep(50);
            continue;
        }
        socket.write(requestLine(request));
        if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
            continue;
        while (!socket.canReadLine() &&
               socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            ;
        if (socket.canReadLine() && socket.readLine(kLongestLine).trimmed() == "ok")
            return true;
    }
    qCWarning(lcApp) << "Single instance: the running program did not answer";
    return false;
}
