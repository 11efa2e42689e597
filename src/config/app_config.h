#pragma once

#include <QString>

#include <chrono>

// Everything the registry needs to build the services: where the cloud is, which host the
// reachability check resolves, where the program keeps its files, and the time limits.
// The programs build it from the build-time settings; tests build their own.
struct AppConfig {
    QString supabaseUrl;
    QString supabaseAnonKey;
    QString probeHost;
    // The program's folder (activity log, temporary files); created whenever it is asked for.
    QString appDirectory;
    // Where the inventory database is looked for when no path is stored; empty when unknown.
    QString defaultDatabasePath;
    // A cloud request during which no byte moves for this long is abandoned.
    std::chrono::milliseconds cloudStallLimit{30'000};
    // How long a finished run shows its outcome before the sync service returns to idle.
    std::chrono::milliseconds idleAfterSuccess{2'000};
    std::chrono::milliseconds idleAfterFailure{3'000};

    // The build's cloud configuration and the platform's folders. Throws std::runtime_error
    // when the documents folder cannot be determined.
    static AppConfig fromBuild();

    // Documents + "/Korvane Cloud Sync", and the default database path, as the platform gives them.
    static QString platformAppDirectory();
    static QString platformDefaultDatabasePath();
};

// Creates the folder when it is missing, owner-only (see ensureOwnerOnlyFolder); throws
// std::runtime_error when that fails.
QString ensureDirectory(const QString &path);
