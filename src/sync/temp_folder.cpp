#include "sync/temp_folder.h"

#include "app/korvane_error.h"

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

QString ensureTempFolder(const QString &programFolder)
{
    const QString path = programFolder + QStringLiteral("/temp");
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
    if (!(QDir().mkpath(programFolder) && QDir().mkdir(path, ownerOnly)) && !QDir(path).exists())
        throw fileSystemError(QStringLiteral("Creation failed"), path,
                              QStringLiteral("cannot create directory"));
    return path;
}

namespace {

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
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened = {};
    struct stat named = {};
    // Still the same file under that name (not one a newer holder just made) and held by nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::stat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
#else
    // A held lock file cannot be removed on Windows.
    return !readable && QFile::remove(path);
#endif
}

} // namespace

std::unique_ptr<QLockFile> lockTempFolder(const QString &programFolder)
{
    const QString path = programFolder + QStringLiteral("/temp.lock");
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    for (bool firstTry = true;; firstTry = false) {
        if (lock->tryLock(0))
            return lock;
        if (lock->error() != QLockFile::LockFailedError)
            throw KorvaneError::withMessage(QStringLiteral("Cannot lock the temporary folder"));
        if (!firstTry || !removeAbandonedLock(path))
            throw KorvaneError::withMessage(
                QStringLiteral("Another Korvane Cloud Sync process is synchronizing or exporting right now"));
    }
}
