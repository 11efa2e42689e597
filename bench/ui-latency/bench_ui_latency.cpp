// How long the event loop (the window's UI thread) is ever kept from running during a whole
// sync of a large inventory: a 5 ms timer records its worst lateness while performSync runs
// against the storage emulator on loopback.
//
//   bench_ui_latency [--rows N] [--work DIR] [--no-encryption]

#include "app/diagnostics.h"
#include "cloud/connectivity_service.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "platform/blocking_wait.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/child_process.h"
#include "sync/sync_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

// Prepares a private home, an inventory database and a local emulator, builds the services a sync
// needs on top of them, then runs one sync while a timer on the same thread samples the event
// loop. The home is set before the settings service exists, and the database and cloud are
// connected before the sync starts. The exit code tells only whether the setup and the sync
// succeeded; the lateness is printed beside its goal and does not change it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    const qint64 rows = bench::option(args, QStringLiteral("--rows"), QStringLiteral("1000000")).toLongLong();
    const QString work = bench::workFolder(args);
    bench::useHome(work + QStringLiteral("/home"));
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane Cloud Sync Latency Bench"));

    const QString db = work + QStringLiteral("/inventory-%1.db").arg(rows);
    // An existing file with this row count is reused as it is, so only the first run for a given
    // count pays for generating it.
    if (!QFileInfo::exists(db)) {
        InventoryFixture::Options options;
        options.rows = rows;
        options.seed = 42;
        if (!InventoryFixture::create(db, options))
            return 1;
    }

    // Declared before the services, so it is destroyed after them.
    EmulatorProcess emulator;
    if (!emulator.isRunning()) {
        out << "the storage emulator did not start" << Qt::endl;
        return 1;
    }
    const QString url = emulator.url();
    const QString key = emulator.anonKey();

    SettingsService settings;
    blockingWait(settings.initialize());
    settings.setClientId(QStringLiteral("latency-shop"));
    settings.setEncryptionEnabled(!args.contains(QStringLiteral("--no-encryption")));
    DatabaseService database(settings, AppConfig::platformDefaultDatabasePath());
    if (!blockingWait(database.connectToDatabase(db)))
        return 1;
    const QString appDir = work + QStringLiteral("/app");
    QDir().mkpath(appDir);
    LogService logs([appDir] { return appDir; });
    blockingWait(logs.initialize());
    ConnectivityService connectivity(QStringLiteral("127.0.0.1"));
    HttpClient network;
    SupabaseCloudService cloud(network, url, key);
    blockingWait(cloud.connectToCloud());
    SyncService sync(SyncService::Dependencies{settings, logs, connectivity, database, cloud,
                                               [appDir] { return appDir; }});

    // The timer's worst lateness is the longest the loop was kept busy by anything.
    constexpr int kTick = 5;
    qint64 worst = 0;
    QString worstStep;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    QTimer ticker;
    // Millisecond precision keeps the timer's own rounding out of the measured lateness.
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // Lateness is the gap since the previous tick less the interval: ticks at 100 and 148 ms
        // give 48 - 5 = 43 ms. An on-time or early tick gives zero or less and never replaces the
        // worst.
        if (now - last - kTick > worst) {
            worst = now - last - kTick;
            // Read when the delayed tick finally runs, so it names the step current after the
            // stall.
            worstStep = sync.currentStep();
        }
        // Measuring from the latest tick keeps one stall from being counted again in later ones.
        last = now;
    });
    ticker.start(kTick);
    QElapsedTimer run;
    run.start();
    // The ticks are delivered on this thread, so they arrive only while the event loop runs inside
    // this wait.
    const bool ok = blockingWait(sync.performSync());
    ticker.stop();

    out << "rows " << rows << ", encryption " << (settings.encryptionEnabled() ? "on" : "off") << ": sync "
        << (ok ? "succeeded" : "FAILED") << " in " << QString::number(run.elapsed() / 1000.0, 'f', 2)
        << " s; worst event-loop lateness " << worst << " ms, during \"" << worstStep
        << "\" (goal: at most 50 ms)" << Qt::endl;
    return ok ? 0 : 1;
}
