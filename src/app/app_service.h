#pragma once

#include "config/app_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class ConnectivityService;
class DatabaseService;
class DesktopNotifier;
class LogService;
class HttpClient;
class RunHistory;
class SettingsService;
class SupabaseCloudService;
class SyncAlerts;
class SyncService;
class SyncScheduler;

// The service registry: the one process-wide object. It creates and starts every service
// in a fixed order, from the configuration it is given, and owns them until the process
// ends. Reading a field before it is filled, or filling it twice, throws std::logic_error
// naming the field.
class AppService {
public:
    static AppService &instance();

    AppService(const AppService &) = delete;
    AppService &operator=(const AppService &) = delete;

    // Creates and starts the services in order; a second call does nothing.
    // A failure that a service does not handle itself propagates and stops start-up there.
    QCoro::Task<> initialize(AppConfig config);
    bool isInitialized() const { return _isInitialized; }
    const AppConfig &config() const { return _config; }

    // The program's folder, created when missing, every time it is asked for.
    QString appDirectory() const;

    DatabaseService &database() const;
    SupabaseCloudService &cloud() const;
    SyncService &sync() const;
    // Idle until the window's program starts it; the command line never does.
    SyncScheduler &scheduler() const;
    // What needs the user's attention (failure streaks, a stale copy), and the desktop's
    // notifications that tell of it; only the window's program presents them.
    SyncAlerts &alerts() const;
    DesktopNotifier &notifier() const;
    SettingsService &settings() const;
    LogService &logs() const;
    // The last runs of both programs (run-history.json in the program's folder).
    RunHistory &history() const;
    ConnectivityService &connectivity() const;
    HttpClient &network() const;

private:
    AppService();
    ~AppService();

    template <typename T> static T &read(const std::unique_ptr<T> &field, const char *name);
    template <typename T>
    static void fill(std::unique_ptr<T> &field, std::unique_ptr<T> value, const char *name);

    AppConfig _config;
    std::unique_ptr<HttpClient> _network;
    std::unique_ptr<SettingsService> _settings;
    std::unique_ptr<LogService> _logs;
    std::unique_ptr<RunHistory> _history;
    std::unique_ptr<ConnectivityService> _connectivity;
    std::unique_ptr<DatabaseService> _database;
    std::unique_ptr<SupabaseCloudService> _cloud;
    std::unique_ptr<SyncService> _sync;
    std::unique_ptr<SyncScheduler> _scheduler;
    std::unique_ptr<SyncAlerts> _alerts;
    std::unique_ptr<DesktopNotifier> _notifier;
    bool _isInitialized = false;
    bool _initializing = false;
};
