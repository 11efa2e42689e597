#include "services/temp_folder.h"

#include "services/korvane_error.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

QString ensureTempFolder(const QString &programFolder)
{
    const QString path = programFolder + QStringLiteral("/temp");
    // Owner-only: the folder holds the inventory's snapshot and the payload while a run lasts.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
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

std::unique_ptr<QLockFile> lockTempFolder(const QString &programFolder)
{
    auto lock = std::make_unique<QLockFile>(programFolder + QStringLiteral("/temp.lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            throw KorvaneError::withMessage(
                QStringLiteral("Another Korvane Cloud Sync process is synchronizing or exporting right now"));
        throw KorvaneError::withMessage(QStringLiteral("Cannot lock the temporary folder"));
    }
    return lock;
}
