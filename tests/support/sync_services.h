#pragma once

// The services a sync run needs, built directly over a test's own emulator and folder, in the
// order the registry builds them. A test class takes them as members by deriving from this.

#include "cloud/connectivity_service.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "sync/sync_service.h"

#include <chrono>
#include <memory>

struct SyncServices {
    // First, so that it goes last: every other service holds on to it.
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<LogService> logs;
    std::unique_ptr<ConnectivityService> connectivity;
    std::unique_ptr<DatabaseService> database;
    std::unique_ptr<HttpClient> network;
    std::unique_ptr<SupabaseCloudService> cloud;
    std::unique_ptr<SyncService> sync;

    // Replaces every service but `settings`, which must exist; the cloud is connected once.
    void buildSyncServices(const QString &appDir, const QString &cloudUrl, const QString &anonKey,
                           const QString &probeHost, std::chrono::milliseconds stallLimit)
    {
        sync.reset();
        cloud.reset();
        logs = std::make_unique<LogService>([appDir] { return appDir; });
        awaited(logs->initialize());
        connectivity = std::make_unique<ConnectivityService>(probeHost);
        database = std::make_unique<DatabaseService>(*settings, AppConfig::platformDefaultDatabasePath());
        network = std::make_unique<HttpClient>();
        cloud = std::make_unique<SupabaseCloudService>(*network, cloudUrl, anonKey);
        cloud->setStallLimit(stallLimit);
        awaited(cloud->connectToCloud());
        sync = std::make_unique<SyncService>(SyncService::Dependencies{
            *settings, *logs, *connectivity, *database, *cloud, [appDir] { return appDir; }});
        sync->setIdleDelays(100, 150);
    }
};
