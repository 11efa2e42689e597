// korvane-sync: the command-line companion for scripts, schedulers and support.

#include "services/app_service.h"
#include "services/byte_size.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/connectivity_service.h"
#include "services/database_service.h"
#include "services/diagnostic_logger.h"
#include "services/korvane_error.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "utils/application_identity.h"
#include "utils/blocking_wait.h"

#include <QFileInfo>
#include <QNetworkAccessManager>

#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTextStream>

#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "korvane-sync: " << message << Qt::endl;
    return 1;
}

const char *kUsage =
    "Usage: korvane-sync [--help] [--version] <command> [options]\n"
    "\n"
    "Commands:\n"
    "  client-id [ID]    print the installation's client identifier (made on first use, the same\n"
    "                    one the window shows), or set it to ID\n"
    "  export --output FILE.zip [--database PATH] [--no-encryption] [--client-id ID]\n"
    "                    build the archive a sync would upload and write it to FILE.zip;\n"
    "                    never touches the cloud\n"
    "  sync              run one sync with the stored settings, as the window does;\n"
    "                    exit status 0 on success, 1 on failure\n"
    "\n"
    "Options:\n"
    "  -h, --help        show this help\n"
    "  -v, --version     show the version\n";

int runClientId(const QStringList &arguments)
{
    if (arguments.size() > 1)
        return fail(QStringLiteral("client-id takes at most one identifier"));
    DiagnosticLogger logger;
    SettingsService settings(logger);
    blockingWait(settings.initialize());
    if (arguments.isEmpty()) {
        // Made here when the window has not made it yet: both then show the same one.
        out() << settings.ensureClientId() << Qt::endl;
        return 0;
    }
    QString problem;
    if (!settings.setClientId(arguments.first(), &problem))
        return fail(problem);
    if (arguments.first().size() < SettingsService::kGuessableBelow)
        err() << "korvane-sync: warning: an identifier shorter than " << SettingsService::kGuessableBelow
              << " characters can be guessed, and it is all that protects the uploaded data" << Qt::endl;
    out() << arguments.first() << Qt::endl;
    return 0;
}

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KorvaneError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

int runExport(const QStringList &arguments)
{
    QString output;
    QString database;
    QString clientIdOverride;
    bool noEncryption = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const auto value = [&](const char *name) -> std::optional<QString> {
            if (i + 1 >= arguments.size()) {
                fail(QStringLiteral("%1 needs a value").arg(QLatin1String(name)));
                return std::nullopt;
            }
            return arguments.at(++i);
        };
        if (argument == QLatin1String("--output")) {
            auto v = value("--output");
            if (!v)
                return 2;
            output = *v;
        } else if (argument == QLatin1String("--database")) {
            auto v = value("--database");
            if (!v)
                return 2;
            database = *v;
        } else if (argument == QLatin1String("--client-id")) {
            auto v = value("--client-id");
            if (!v)
                return 2;
            clientIdOverride = *v;
        } else if (argument == QLatin1String("--no-encryption")) {
            noEncryption = true;
        } else {
            fail(QStringLiteral("export: unknown option \"%1\"").arg(argument));
            return 2;
        }
    }
    if (output.isEmpty()) {
        fail(QStringLiteral("export needs --output FILE.zip"));
        return 2;
    }
    if (!clientIdOverride.isEmpty()) {
        const QString problem = SettingsService::clientIdError(clientIdOverride);
        if (!problem.isEmpty())
            return fail(problem);
    }

    DiagnosticLogger logger;
    SettingsService settings(logger);
    blockingWait(settings.initialize());
    const bool encrypt = settings.encryptionEnabled() && !noEncryption;
    const std::optional<QString> clientId =
        clientIdOverride.isEmpty() ? settings.clientId() : clientIdOverride;
    if (encrypt && !clientId)
        return fail(
            QStringLiteral("encryption is on but no client identifier is set; give --client-id ID, set one "
                           "with: korvane-sync client-id ID, or pass --no-encryption"));

    DatabaseService databaseService(settings, logger);
    const QString path = !database.isEmpty()
                             ? database
                             : settings.databasePath().value_or(DatabaseService::defaultDatabasePath());
    // The export reads another file on request; the user's stored choice stays as it is.
    const std::optional<QString> storedPath = settings.databasePath();
    const bool connected = blockingWait(databaseService.connectToDatabase(path));
    if (!database.isEmpty()) {
        if (storedPath)
            settings.setDatabasePath(*storedPath);
        else
            settings.remove(SettingsService::kDatabasePath);
    }
    if (!connected)
        return fail(QStringLiteral("cannot open the inventory database %1").arg(path));

    LogService logs(logger, &AppService::appDirectoryPath);
    ConnectivityService connectivity(logger, QString());
    QNetworkAccessManager network;
    SupabaseCloudService cloud(network, logger, QString(), QString());
    SyncService sync(SyncService::Dependencies{settings, logs, connectivity, databaseService, cloud, logger,
                                               &AppService::appDirectoryPath});
    const QString key = clientId ? QString::fromLatin1(clientId->toUtf8().toBase64()) : QString();
    try {
        const qint64 size =
            blockingWait(sync.exportArchive(QFileInfo(output).absoluteFilePath(), encrypt, key));
        out() << formatBytes(size) << Qt::endl;
        return 0;
    } catch (const std::exception &error) {
        return fail(errorText(error));
    }
}

int runSync(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        return fail(QStringLiteral("sync takes no arguments"));
    AppService &registry = AppService::instance();
    blockingWait(registry.initialize());
    SyncService &sync = registry.sync();

    const bool terminal = isatty(fileno(stdout));
    QString lastStep;
    double lastProgress = -1;
    QObject::connect(&sync, &SyncService::changed, &sync, [&] {
        if (sync.status() != SyncService::SyncStatus::Running &&
            sync.status() != SyncService::SyncStatus::Success)
            return;
        if (sync.currentStep() == lastStep && sync.progress() == lastProgress)
            return;
        lastStep = sync.currentStep();
        lastProgress = sync.progress();
        if (lastStep.isEmpty())
            return;
        const int percent = int(sync.progress() * 100);
        if (terminal) {
            const int filled = percent / 5;
            out() << "\r\x1b[2K[" << QString(filled, QLatin1Char('#'))
                  << QString(20 - filled, QLatin1Char(' ')) << "] "
                  << QString::number(percent).rightJustified(3) << "% " << lastStep << Qt::flush;
        } else {
            out() << percent << "% " << lastStep << Qt::endl;
        }
    });
    const bool ok = blockingWait(sync.performSync());
    if (terminal)
        out() << Qt::endl;
    const QList<LogEntry> entries = registry.logs().logs();
    const QString message = entries.isEmpty() ? QString() : entries.first().message();
    if (ok) {
        out() << message << Qt::endl;
        return 0;
    }
    err() << message << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ||
        arguments.contains(QStringLiteral("-h"))) {
        out() << kUsage;
        return arguments.isEmpty() ? 2 : 0;
    }
    if (arguments.first() == QLatin1String("--version") || arguments.first() == QLatin1String("-v")) {
        out() << "korvane-sync " << QCoreApplication::applicationVersion() << Qt::endl;
        return 0;
    }

    const std::map<QString, std::function<int(const QStringList &)>> commands{
        {QStringLiteral("client-id"), runClientId},
        {QStringLiteral("export"), runExport},
        {QStringLiteral("sync"), runSync},
    };
    const QString command = arguments.takeFirst();
    const auto found = commands.find(command);
    if (found == commands.end())
        return fail(QStringLiteral("unknown command \"%1\"; see korvane-sync --help").arg(command));
    try {
        return found->second(arguments);
    } catch (const std::exception &error) {
        return fail(QString::fromUtf8(error.what()));
    }
}
