#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class SettingsService;
struct AppConfig;

// A support bundle: what someone helping the shop needs to see, and nothing that opens its data.
// One ZIP archive, written with the program's own ZipWriter:
//   about.txt         the program, Qt and the operating system, when it was made, the cloud host
//   settings.txt      every stored setting, the client identifier masked to its first characters
//   activity-log.txt  the activity log (its last 2 MiB)
//   run-history.json  the run history
// Neither the client identifier nor the cloud's anonymous key is in it: every entry has the
// object names masked as in every text the program writes, then each whole identifier (and the
// encryption key made from it) masked or replaced, and the anonymous key replaced by "[redacted]".
// Written owner-only: it names the database and tells what was synchronized when.
class SupportBundle {
public:
    // What goes in, gathered where the settings are (the UI thread); the files are read by write().
    struct Sources {
        QDateTime madeAt;
        QString programVersion;
        QString cloudUrl;
        QString anonKey;
        std::optional<QString> clientId;
        QList<std::pair<QString, QString>> settings;
        QString settingsLocation;
        QString programFolder;
        QString activityLogFile;
        QString runHistoryFile;
    };
    static Sources gather(const SettingsService &settings, const AppConfig &config);

    // Each entry's name and bytes, in the archive's order. Reads the files: any thread.
    static QList<std::pair<QString, QByteArray>> entries(const Sources &sources);
    // Writes the archive to `output`, first beside it under a name of its own, then renamed over it
    // (only when `replace`: otherwise a file that is there is a failure). Gives the archive's size.
    // Throws KorvaneError. Blocking: off the UI thread.
    static qint64 write(const Sources &sources, const QString &output, bool replace);

    // "korvane-diagnostics-20240501-140322.zip"
    static QString suggestedFileName(const QDateTime &at);

    // Whatever of the identifier, its encryption key and the anonymous key is in `text`, masked.
    static QString cleared(const QString &text, const Sources &sources);
};
