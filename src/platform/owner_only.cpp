/*
 * Creates, tightens and opens files and folders so that only their owner has access, and refuses
 * paths that hold something other than a regular file. On Unix the mode changes go through
 * tighten(), which decides whether a path may be touched at all. Opening checks the descriptor it
 * has just obtained rather than the path, then hands that descriptor to the QFile. Elsewhere the
 * permission steps do nothing and the file checks rely on QFileInfo.
 */
#include "platform/owner_only.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Only removes bits, never adds them: with 0600 allowed, 0644 becomes 0600 while 0400 stays 0400.
// A failed chmod is not reported.
void tighten(const QByteArray &name, mode_t allowed)
{
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & S_ISVTX))
        return;
    // The mask 07777 leaves out the file type bits, so chmod runs only when some permission bit is
    // really in excess.
    if ((info.st_mode & 07777 & ~allowed) != 0)
        ::chmod(name.constData(), info.st_mode & allowed);
}
#endif

} // namespace

bool ensureOwnerOnlyFolder(const QString &path, QString *error)
{
    // Cleaning drops a trailing slash. Without it the parent of "/a/b/" would be "/a/b" itself,
    // and mkpath() would create the target with the usual modes.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(clean).isDir()) {
        const QString parent = QFileInfo(clean).path();
        constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        // The second isDir() accepts a folder that another process created between the first check
        // and mkdir().
        if (!QDir().mkpath(parent) || (!QDir().mkdir(clean, ownerOnly) && !QFileInfo(clean).isDir())) {
            if (error)
                *error = QStringLiteral("Cannot create the folder %1").arg(path);
            return false;
        }
    }
#ifdef Q_OS_UNIX
    tighten(QFile::encodeName(clean), S_IRWXU);
#endif
    return true;
}

void restrictFileToOwner(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    // stat() follows links, so a link to a regular file has its target tightened; a folder keeps
    // its execute bits because it is skipped here.
    if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode))
        tighten(name, S_IRUSR | S_IWUSR);
#else
    Q_UNUSED(path);
#endif
}

QString notRegularFile(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    return QStringLiteral("%1 is %2, not a regular file").arg(path, kindOf(info.st_mode));
#else
    const QFileInfo info(path);
    return info.exists() && !info.isFile() ? QStringLiteral("%1 is not a regular file").arg(path) : QString();
#endif
}

bool openRegularFile(QFile &file, QIODevice::OpenMode mode, QString *error)
{
    const QString path = file.fileName();
#ifdef Q_OS_UNIX
    const bool writing = mode.testFlag(QIODevice::WriteOnly);
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int flags = (writing ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // Saved at once, because the stat() below may overwrite errno.
        const int code = errno;
        // A FIFO without a reader refuses a non-blocking writer: say what is there, not ENXIO.
        struct stat info = {};
        if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (error)
                *error = QStringLiteral("%1 is %2, not a regular file").arg(path, kindOf(info.st_mode));
        } else if (error) {
            *error = systemMessage(code);
        }
        return false;
    }
    struct stat info = {};
    // Asks about the open descriptor, so replacing the path after the open cannot change the
    // answer.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 is %2, not a regular file").arg(path, kindOf(info.st_mode));
        ::close(fd);
        return false;
    }
    // Regular files never block; the flag only kept the open from waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the QFile owns the descriptor and closes it with itself.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        if (error)
            *error = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    if (!file.open(mode)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
#endif
}
