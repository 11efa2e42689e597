/*
 * Holds the program's services in one registry and builds them in order of dependency.
 * initialize() fills the fields through fill(), which accepts a value once only, and the accessors
 * hand them out through read(), which throws while a field is still empty. Later services receive
 * references to earlier ones, so the order of the steps matters. A service can be used as soon as
 * its own field is filled, even before the whole start-up is finished.
 */
#include "services/app_service.h"

#include "config/env.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/connectivity_service.h"
#include "services/database_service.h"
#include "services/diagnostic_logger.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/sync_service.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>

#include <stdexcept>

AppService &AppService::instance()
{
    // Never destroyed: services live until the process ends, and Qt objects must not
    // outlive the application object in a static destructor.
    static AppService *registry = new AppService;
    return *registry;
}

AppService::AppService() = default;
AppService::~AppService() = default;

// Turns use before start-up into an exception that names the service, instead of a null
// dereference.
template <typename T> T &AppService::read(const std::unique_ptr<T> &field, const char *name)
{
    if (!field)
        throw std::logic_error(std::string("AppService.") + name + " is not initialized");
    return *field;
}

// A second value is refused because other services may already hold references to the first, and
// replacing it would leave them dangling.
template <typename T>
void AppService::fill(std::unique_ptr<T> &field, std::unique_ptr<T> value, const char *name)
{
    if (field)
        throw std::logic_error(std::string("AppService.") + name + " has already been initialized");
    field = std::move(value);
}

DatabaseService &AppService::database() const
{
    return read(_database, "database");
}

SupabaseCloudService &AppService::cloud() const
{
    return read(_cloud, "cloud");
}

SyncService &AppService::sync() const
{
    return read(_sync, "sync");
}

SettingsService &AppService::settings() const
{
    return read(_settings, "settings");
}

LogService &AppService::logs() const
{
    return read(_logs, "logs");
}

ConnectivityService &AppService::connectivity() const
{
    return read(_connectivity, "connectivity");
}

DiagnosticLogger &AppService::logger() const
{
    return read(_logger, "logger");
}

QNetworkAccessManager &AppService::network() const
{
    return read(_network, "network");
}

QString AppService::appDirectoryPath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt gives an empty path when it knows no such location; going on would build a path at the
    // root of the file system.
    if (documents.isEmpty())
        throw std::runtime_error("The documents folder cannot be determined");
    const QString path = documents + QStringLiteral("/Korvane Cloud Sync");
    if (!QDir(path).exists() && !QDir().mkpath(path))
        throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(path).toStdString());
    return path;
}

QCoro::Task<QString> AppService::appDirectory()
{
    // Being a coroutine, it delivers a failure to whoever awaits the task, not at the call itself.
    co_return appDirectoryPath();
}

QCoro::Task<> AppService::initialize()
{
    // The steps below suspend, so a second call can arrive midway. It returns at once without
    // waiting for the first to finish.
    if (_isInitialized || _initializing)
        co_return;
    _initializing = true;
    // Clears the flag however the coroutine ends, also when a step throws. It refers to the
    // member, so this object must outlive the coroutine.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{_initializing};

    // First, because the logger is passed to the other services that report through it.
    fill(_logger, std::make_unique<DiagnosticLogger>(), "logger");
    DiagnosticLogger &log = *_logger;

    fill(_settings, std::make_unique<SettingsService>(log), "settings");
    co_await _settings->initialize();
    // Comes after the settings have been initialized and before the services that are given them.
    _settings->ensureClientId();

    fill(_logs, std::make_unique<LogService>(log, &AppService::appDirectoryPath), "logs");
    co_await _logs->initialize();

    fill(_connectivity, std::make_unique<ConnectivityService>(log, Env::probeHost()), "connectivity");

    fill(_database, std::make_unique<DatabaseService>(*_settings, log), "database");
    co_await _database->initialize();

    fill(_network, std::make_unique<QNetworkAccessManager>(), "network");
    fill(_cloud,
         std::make_unique<SupabaseCloudService>(*_network, log, Env::supabaseUrl(), Env::supabaseAnonKey()),
         "cloud");
    co_await _cloud->connect();

    // Last, because it takes references to six services made above as well as the logger.
    fill(_sync,
         std::make_unique<SyncService>(SyncService::Dependencies{
             *_settings, *_logs, *_connectivity, *_database, *_cloud, log, &AppService::appDirectoryPath}),
         "sync");

    // Reached only when every step succeeded; an exception leaves it false.
    _isInitialized = true;
}
