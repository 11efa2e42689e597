#include "app/app_service.h"

#include "app/diagnostics.h"
#include "cloud/connectivity_service.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "database/database_service.h"
#include "platform/desktop_notifier.h"
#include "store/log_service.h"
#include "store/run_history.h"
#include "store/settings_service.h"
#include "sync/sync_alerts.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"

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

template <typename T> T &AppService::read(const std::unique_ptr<T> &field, const char *name)
{
    if (!field)
        throw std::logic_error(std::string("AppService.") + name + " is not initialized");
    return *field;
}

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

SyncScheduler &AppService::scheduler() const
{
    return read(_scheduler, "scheduler");
}

SyncAlerts &AppService::alerts() const
{
    return read(_alerts, "alerts");
}

DesktopNotifier &AppService::notifier() const
{
    return read(_notifier, "notifier");
}

SettingsService &AppService::settings() const
{
    return read(_settings, "settings");
}

LogService &AppService::logs() const
{
    return read(_logs, "logs");
}

RunHistory &AppService::history() const
{
    return read(_history, "history");
}

ConnectivityService &AppService::connectivity() const
{
    return read(_connectivity, "connectivity");
}

HttpClient &AppService::network() const
{
    return read(_network, "network");
}

QString AppService::appDirectory() const
{
    return ensureDirectory(_config.appDirectory);
}

QCoro::Task<> AppService::initialize(AppConfig config)
{
    if (_isInitialized || _initializing)
        co_return;
    _initializing = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{_initializing};

    Diagnostics::install();
    _config = std::move(config);
    const auto appDirectory = [this] { return this->appDirectory(); };

    fill(_settings, std::make_unique<SettingsService>(), "settings");
    co_await _settings->initialize();
    // Whatever a request carried may reach a trace; these two never do.
    Diagnostics::keepOutOfTraces(_config.supabaseAnonKey);
    Diagnostics::keepOutOfTraces(_settings->ensureClientId());

    fill(_logs, std::make_unique<LogService>(appDirectory), "logs");
    co_await _logs->initialize();
    // An identifier made anew (here, or by an earlier run that had no activity log at hand) is
    // told of once: the phone no longer finds the shop until it is given the new one.
    if (const auto renewed = _settings->takeUntoldClientIdRenewal())
        co_await _logs->addLog(SettingsService::clientIdRenewalMessage(*renewed), true);
    _settings->setClientIdRenewalListener([this] {
        if (const auto renewed = _settings->takeUntoldClientIdRenewal())
            QCoro::connect(_logs->addLog(SettingsService::clientIdRenewalMessage(*renewed), true),
                           _logs.get(), [] {});
    });

    fill(_history, std::make_unique<RunHistory>(appDirectory), "history");
    co_await _history->load();

    fill(_connectivity, std::make_unique<ConnectivityService>(_config.probeHost), "connectivity");

    fill(_database, std::make_unique<DatabaseService>(*_settings, _config.defaultDatabasePath), "database");
    co_await _database->initialize();

    fill(_network, std::make_unique<HttpClient>(), "network");
    fill(_cloud,
         std::make_unique<SupabaseCloudService>(*_network, _config.supabaseUrl, _config.supabaseAnonKey),
         "cloud");
    _cloud->setStallLimit(_config.cloudStallLimit);
    // The first connection attempt is started, not awaited: a cloud host that accepts but never
    // answers must not keep the window from appearing. Its result reaches isConnected when it comes.
    QCoro::connect(_cloud->connectToCloud(), _cloud.get(), [](bool) {});

    fill(_sync,
         std::make_unique<SyncService>(SyncService::Dependencies{*_settings, *_logs, *_connectivity,
                                                                 *_database, *_cloud, appDirectory}),
         "sync");
    _sync->setIdleDelays(int(_config.idleAfterSuccess.count()), int(_config.idleAfterFailure.count()));
    _sync->setRunRecorder(
        [history = _history.get()](RunRecord record) { return history->add(std::move(record)); });

    fill(_scheduler,
         std::make_unique<SyncScheduler>(
             *_settings,
             SyncScheduler::serviceActions(*_settings, *_sync, *_database, *_connectivity, *_cloud, *_logs)),
         "scheduler");
    // Every run, whoever started it, tells the scheduler's watch on the phone's copy how it went.
    QObject::connect(_sync.get(), &SyncService::runEnded, _scheduler.get(), &SyncScheduler::noteRunEnded);

    fill(_alerts, std::make_unique<SyncAlerts>(*_sync, *_scheduler), "alerts");
    fill(_notifier, std::make_unique<DesktopNotifier>(), "notifier");

    _isInitialized = true;
}
