#include "sync/run_folder.h"

#include "sync/secure_delete.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString lockPathOf(const QString &programFolder)
{
    return programFolder + QStringLiteral("/temp.lock");
}

// A lock file that no live process holds: left by a program that crashed or lost power while
// writing it (empty, or not in Qt's format, which Qt's own staleness check cannot read), or whose
// owner is gone. Removes it and says so. One being created right now is left alone.
bool removeAbandonedLock(const QString &path)
{
    const QFileInfo info(path);
    QLockFile probe(path);
    qint64 pid = 0;
    QString host;
    QString application;
    const bool readable = probe.getLockInfo(&pid, &host, &application);
    // Qt creates the file, then writes who holds it: a moment when it is empty.
    if (!readable && info.lastModified().secsTo(QDateTime::currentDateTime()) < 2)
        return false;
#ifdef Q_OS_UNIX
    // Qt's lock keeps its file open and flock()ed for as long as it is held.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened = {};
    struct stat named = {};
    // Still the same file under that name (not one a newer holder just made) and held by nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(name.constData(), &named) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
#else
    // A held lock file cannot be removed on Windows.
    return !readable && QFile::remove(path);
#endif
}

// What stands where the lock file goes, when it is not a file: a lock cannot be taken there, and
// no run holds it.
QString obstacle(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("a link");
    if (info.isDir())
        return QStringLiteral("a folder");
    if (info.exists() && !info.isFile())
        return QStringLiteral("a special file");
    return {};
}

KorvaneError inTheWay(const QString &path, const QString &what)
{
    return KorvaneError::withMessage(
        QStringLiteral("Cannot lock the temporary folder: %1 is %2, not a lock file; remove it")
            .arg(path, what));
}

} // namespace

RunFolder::RunFolder(QString programFolder) : _programFolder(std::move(programFolder)) {}

RunFolder::~RunFolder() = default;

void RunFolder::lock()
{
    if (isLocked())
        return;
    const QString path = lockPathOf(_programFolder);
    if (const QString what = obstacle(path); !what.isEmpty())
        throw inTheWay(path, what);
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    for (bool firstTry = true;; firstTry = false) {
        if (lock->tryLock(0)) {
            _lock = std::move(lock);
            return;
        }
        switch (lock->error()) {
        case QLockFile::LockFailedError:
            break;
        case QLockFile::PermissionError:
            throw KorvaneError::withMessage(
                QStringLiteral("Cannot lock the temporary folder: %1 cannot be created (permission denied)")
                    .arg(path));
        default:
            throw KorvaneError::withMessage(
                QStringLiteral("Cannot lock the temporary folder: %1 cannot be created").arg(path));
        }
        // Made between the look above and the attempt: still in the way, and not a run.
        if (const QString what = obstacle(path); !what.isEmpty())
            throw inTheWay(path, what);
        if (!firstTry || !removeAbandonedLock(path))
            throw Busy();
    }
}

bool RunFolder::isLocked() const
{
    return _lock && _lock->isLocked();
}

QString RunFolder::folder() const
{
    const QString path = _programFolder + QStringLiteral("/temp");
    // Owner-only: the folder holds the inventory's snapshot and the payload while a run lasts.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // A link would send the plaintext wherever it points.
    if (QFileInfo(path).isSymLink())
        throw KorvaneError::withMessage(
            QStringLiteral("The temporary folder %1 is a link to another place; remove the link").arg(path));
    if (QDir(path).exists()) {
        // A folder left by an earlier version may have been open to others.
        QFile::setPermissions(path, ownerOnly);
        return path;
    }
    if (!(QDir().mkpath(_programFolder) && QDir().mkdir(path, ownerOnly)) && !QDir(path).exists())
        throw fileSystemError(QStringLiteral("Creation failed"), path,
                              QStringLiteral("cannot create directory"));
    return path;
}

QString RunFolder::partialArchive() const
{
    return _programFolder + QStringLiteral("/temp/archive.partial");
}

QString RunFolder::namePartialArchive(const QString &fileName) const
{
    const QString path = folder() + QLatin1Char('/') + fileName;
    if (QFile::exists(path) && !QFile::remove(path))
        throw fileSystemError(QStringLiteral("Cannot delete file"), path, QStringLiteral("file is in use"));
    QFile partial(partialArchive());
    if (!partial.rename(path))
        throw fileSystemError(QStringLiteral("Cannot rename file"), path, partial.errorString());
    return path;
}

QString RunFolder::wipe() const
{
    const QString path = _programFolder + QStringLiteral("/temp");
    // Whatever a link points to was never the run's.
    if (QFileInfo(path).isSymLink())
        return KorvaneError::withMessage(
                   QStringLiteral("The temporary folder %1 is a link to another place; remove the link")
                       .arg(path))
            .text();
    return secureDeleteDirectory(path);
}
