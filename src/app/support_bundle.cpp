/*
 * Builds the diagnostic archive in two stages. The settings and configuration are first copied
 * into a plain Sources value; from that value alone the entries are composed, cleared of secrets
 * and written. Every entry, including the texts composed here, passes through the same clearing
 * step just before it becomes bytes. The archive grows in a temporary file beside the target and
 * takes the target's name only once it is complete, so a failure on the way leaves the target as
 * it was.
 */
#include "app/support_bundle.h"

#include "app/identifier_mask.h"
#include "app/korvane_error.h"
#include "app/visible_text.h"
#include "config/app_config.h"
#include "payload/zip_writer.h"
#include "platform/file_io.h"
#include "platform/native_path.h"
#include "platform/owner_only.h"
#include "store/settings_service.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>
#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// The activity log only grows; its end is what a helper reads.
constexpr qint64 kLogTail = qint64(2) << 20;
const QString kRedacted = QStringLiteral("[redacted]");

// Every occurrence of `secret` in `text` replaced; again until none is left (a replacement never
// makes a new one: what replaces it ends in a character no secret holds, "…" or "]").
QString replaceAll(QString text, const QString &secret, const QString &by)
{
    // Without this the loop below would never end, because every string contains the empty one.
    if (secret.isEmpty())
        return text;
    while (text.contains(secret))
        text.replace(secret, by);
    return text;
}

// The file's text, its last `tail` bytes at most (from a line's start); none when it is not there.
std::optional<QString> readText(const QString &path, qint64 tail)
{
    // A missing file and an unreadable one differ: the first gives nothing and the caller supplies
    // a placeholder, the second gives a line with the reason, so the bundle is still made.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    QString error;
    if (!openRegularFile(file, QIODevice::ReadOnly, &error))
        return QStringLiteral("(cannot be read: %1)\n").arg(error);
    const qint64 size = file.size();
    QByteArray bytes;
    if (size > tail) {
        file.seek(size - tail);
        bytes = file.read(tail);
        // The cut can fall inside a line or a multi-byte character; dropping everything through
        // the first line feed removes both. With no line feed, indexOf gives -1 and mid(0) keeps
        // all the bytes.
        bytes = bytes.mid(bytes.indexOf('\n') + 1);
        bytes.prepend(QByteArrayLiteral("(the earlier part is left out)\n"));
    } else {
        bytes = file.readAll();
    }
    return QString::fromUtf8(bytes);
}

QString aboutText(const SupportBundle::Sources &sources)
{
    // Only the host and an explicit port are taken from the address. QUrl gives -1 for a port that
    // is not written, and then none is shown.
    const QUrl cloud(sources.cloudUrl);
    QString host = cloud.host();
    if (cloud.port() > 0)
        host += QLatin1Char(':') + QString::number(cloud.port());
    QStringList lines{
        QStringLiteral("Korvane Cloud Sync support bundle"),
        QStringLiteral("Made: ") + sources.madeAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t")),
        QStringLiteral("Program: Korvane Cloud Sync ") + sources.programVersion,
        QStringLiteral("Qt: %1 (built with %2)")
            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)),
        QStringLiteral("Operating system: %1 (%2 %3, %4)")
            .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                 QSysInfo::currentCpuArchitecture()),
        QStringLiteral("Cloud host: ") + host,
        QStringLiteral("Client identifier: ") + (sources.clientId
                                                     ? QStringLiteral("%1 (%2 characters)")
                                                           .arg(maskedClientId(*sources.clientId))
                                                           .arg(sources.clientId->size())
                                                     : QStringLiteral("none")),
        QStringLiteral("Settings: ") + sources.settingsLocation,
        QStringLiteral("Program folder: ") + sources.programFolder,
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString settingsText(const SupportBundle::Sources &sources)
{
    QString text;
    // A line feed inside a key or a value would look like another setting, so control characters
    // are made visible and each setting stays on one line.
    for (const auto &[key, value] : sources.settings) {
        const QString shown = key == SettingsService::kClientId ? maskedClientId(value) : value;
        text += visibleControlCharacters(key) + QLatin1Char('=') + visibleControlCharacters(shown) +
                QLatin1Char('\n');
    }
    return text;
}

// A new file beside `output`, under a name that nothing had, for this user only from the start.
std::unique_ptr<QFile> createStaging(const QString &output)
{
    // Tries at most nine names, attempts 0 to 8, each with 16 random hex digits. NewOnly makes the
    // open fail when the name is taken, so an existing file is never reused.
    for (int attempt = 0;; ++attempt) {
        const QString name = QStringLiteral("%1.%2.part")
                                 .arg(output)
                                 .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(name);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Done while the file is still empty, before any content is written to it.
            restrictFileToOwner(name);
            return file;
        }
        // Another name helps only when this one is taken. If nothing is there, the cause lies
        // elsewhere, such as a missing folder, and the error is thrown at once. The link test is
        // needed because exists() is false for a link whose target is gone.
        if ((!QFileInfo::exists(name) && !QFileInfo(name).isSymLink()) || attempt == 8)
            throw fileSystemError(QStringLiteral("Cannot open file"), name, file->errorString());
    }
}

} // namespace

// The result holds values and paths and keeps no reference to the settings service, so the slower
// work can be done on another thread. The two files are only named here, not opened.
SupportBundle::Sources SupportBundle::gather(const SettingsService &settings, const AppConfig &config)
{
    Sources sources;
    sources.madeAt = QDateTime::currentDateTime();
    sources.programVersion = QStringLiteral(KORVANE_VERSION);
    sources.cloudUrl = config.supabaseUrl;
    sources.anonKey = config.supabaseAnonKey;
    sources.clientId = settings.clientId();
    sources.settings = settings.storedValues();
    sources.settingsLocation = QSettings().fileName();
    sources.programFolder = config.appDirectory;
    sources.activityLogFile = config.appDirectory + QStringLiteral("/logs/sync.log");
    sources.runHistoryFile = config.appDirectory + QStringLiteral("/run-history.json");
    return sources;
}

// Year first and fixed widths make names sort by time; two bundles suggested within the same
// second get the same name.
QString SupportBundle::suggestedFileName(const QDateTime &at)
{
    return QStringLiteral("korvane-diagnostics-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".zip");
}

QString SupportBundle::cleared(const QString &text, const Sources &sources)
{
    QString out = maskClientIdentifiers(text);
    // The whole key goes before the bare identifiers do: a short identifier that happened to occur
    // inside it would break it up, and it would no longer be found.
    out = replaceAll(out, sources.anonKey, kRedacted);
    // A stored value that is no longer a usable identifier is still the settings' own: masked too.
    QStringList identifiers;
    if (sources.clientId)
        identifiers << *sources.clientId;
    for (const auto &[key, value] : sources.settings)
        if (key == SettingsService::kClientId && !value.isEmpty() && !identifiers.contains(value))
            identifiers << value;
    for (const QString &id : identifiers) {
        // The encoded form must go first, since it can contain the identifier itself: "V" encodes
        // to "Vg==", and replacing "V" first would leave "…g==", which this search no longer
        // matches.
        out = replaceAll(out, QString::fromLatin1(id.toUtf8().toBase64()), kRedacted);
        out = replaceAll(out, id, maskedClientId(id));
    }
    return out;
}

QList<std::pair<QString, QByteArray>> SupportBundle::entries(const Sources &sources)
{
    const auto entry = [&](const QString &name, const QString &text) {
        return std::pair<QString, QByteArray>(name, cleared(text, sources).toUtf8());
    };
    // The archive has the same four entries whether or not the files exist; for a missing run
    // history the placeholder is still valid JSON.
    return {
        entry(QStringLiteral("about.txt"), aboutText(sources)),
        entry(QStringLiteral("settings.txt"), settingsText(sources)),
        entry(QStringLiteral("activity-log.txt"),
              readText(sources.activityLogFile, kLogTail).value_or(QStringLiteral("(no activity log)\n"))),
        entry(
            QStringLiteral("run-history.json"),
            readText(sources.runHistoryFile, kLogTail).value_or(QStringLiteral("{\n    \"runs\": []\n}\n"))),
    };
}

qint64 SupportBundle::write(const Sources &sources, const QString &output, bool replace)
{
    const QFileInfo target(output);
    if (!replace && (target.exists() || target.isSymLink()))
        throw KorvaneError(QStringLiteral("%1 already exists").arg(output));
    // Read and cleared before the temporary file is created, so a failure up to here leaves
    // nothing to remove.
    const auto contents = entries(sources);
    std::unique_ptr<QFile> staging = createStaging(output);
    // Removes the temporary file on every exit by exception from here on. It is declared after
    // `staging`, so it runs while that object still exists.
    auto removeStaging = qScopeGuard([&] {
        staging->close();
        QFile::remove(staging->fileName());
    });
    ZipWriter zip(*staging);
    for (const auto &[name, bytes] : contents)
        zip.addEntry(name, bytes, sources.madeAt);
    const qint64 size = zip.finish();
    // QFile buffers its writes, so an error such as a full disk may show only here; it has to be
    // caught before the rename.
    if (!staging->flush())
        throw fileSystemError(QStringLiteral("Cannot write file"), staging->fileName(),
                              staging->errorString());
    staging->close();
    std::error_code error;
    // Both names are in one folder, so this is a rename and not a copy between file systems. It
    // takes the place of a file already at `output`.
    std::filesystem::rename(nativePath(staging->fileName()), nativePath(output), error);
    if (error)
        throw fileSystemError(QStringLiteral("Cannot rename file"), output,
                              QString::fromStdString(error.message()));
    // From here the temporary name no longer exists, and there is nothing left for the guard to
    // remove.
    removeStaging.dismiss();
    return size;
}
