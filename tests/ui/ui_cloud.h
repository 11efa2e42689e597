#pragma once

// The cloud and the inventory database the window tests run against: the storage emulator on
// a port the system picks (start the registry with its url() and anonKey()), and an inventory
// database generated for the test, stored as the database path before start-up.

#include "database/database_service.h"
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "store/settings_service.h"
#include "sync/sync_service.h"
#include "ui_harness.h"

#include <QFile>
#include <QSettings>

namespace ui_test {

// Writes the store's keys that start-up reads: the database path and the client identifier.
inline bool prepareInventory(const QString &folder, qint64 rows = 300)
{
    const QString path = folder + QStringLiteral("/inventory.db");
    InventoryFixture::Options options;
    options.rows = rows;
    QString error;
    if (!QFile::exists(path) && !InventoryFixture::create(path, options, &error)) {
        qWarning() << error;
        return false;
    }
    QSettings store;
    store.setValue(SettingsService::kDatabasePath, path);
    store.setValue(SettingsService::kClientId, QStringLiteral("ui-test-shop"));
    store.sync();
    return true;
}

// The registry, pointed at this emulator.
inline void startRegistry(const EmulatorProcess &cloud)
{
    startRegistry(cloud.url(), cloud.anonKey());
}

// What a window test's initTestCase does: a generated inventory in `folder`, the registry over
// it and the running emulator, the database connected; the sync service back to idle after
// `idleMs` where given. False, with a warning, when any of it could not be made.
inline bool startOverInventory(const QString &folder, const EmulatorProcess &cloud, int idleMs = -1)
{
    if (!prepareInventory(folder))
        return false;
    if (!cloud.isRunning()) {
        qWarning("the storage emulator did not start");
        return false;
    }
    startRegistry(cloud);
    if (!AppService::instance().database().isConnected()) {
        qWarning("the inventory database did not connect");
        return false;
    }
    if (idleMs >= 0)
        AppService::instance().sync().setIdleDelays(idleMs, idleMs);
    return true;
}

} // namespace ui_test
