/*
 * Gathers the build's cloud values and the platform's folders into one configuration, working out
 * paths without touching the disk; ensureDirectory does the creating. An unknown documents folder
 * throws, whereas an unknown data folder only leaves the database path empty.
 */
#include "config/app_config.h"

#include "config/env.h"
#include "platform/owner_only.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

AppConfig AppConfig::fromBuild()
{
    AppConfig config;
    config.supabaseUrl = Env::supabaseUrl();
    config.supabaseAnonKey = Env::supabaseAnonKey();
    config.probeHost = Env::probeHost();
    config.appDirectory = platformAppDirectory();
    config.defaultDatabasePath = platformDefaultDatabasePath();
    return config;
}

QString AppConfig::platformAppDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw std::runtime_error("The documents folder cannot be determined");
    return documents + QStringLiteral("/Korvane Cloud Sync");
}

QString AppConfig::platformDefaultDatabasePath()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        return {};
    // cleanPath drops a trailing slash, which would make path() return the folder itself: /a/b/
    // becomes /a/b, whose parent /a gives /a/Korvane/_korvane.db.
    const QString parent = QFileInfo(QDir::cleanPath(support)).path();
    return QDir::toNativeSeparators(parent + QStringLiteral("/Korvane/_korvane.db"));
}

QString ensureDirectory(const QString &path)
{
    QString error;
    if (!ensureOwnerOnlyFolder(path, &error))
        throw std::runtime_error(error.toStdString());
    return path;
}
