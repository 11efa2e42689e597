/*
 * Follows the single AppService instance from empty, through initialize, to the loss of its
 * folder. The slots share that instance and nothing resets it, so their order matters: Qt Test
 * runs them as declared, and the checks for throwing getters must come before the slot that
 * initializes. Later slots rely on the registry that slot has filled.
 */
#include "app/app_service.h"
#include "app/diagnostics.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "support/test_environment.h"

#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>

#include <chrono>
#include <stdexcept>

class TestAppService : public QObject {
    Q_OBJECT

    static QString expectedAppDirectory()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
               QStringLiteral("/Korvane Cloud Sync");
    }

private Q_SLOTS:
    void fieldsThrowNamingThemBeforeInitialize_data()
    {
        QTest::addColumn<QString>("field");
        for (const char *name : {"database", "cloud", "sync", "settings", "logs", "connectivity", "network"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void fieldsThrowNamingThemBeforeInitialize()
    {
        QFETCH(QString, field);
        const AppService &registry = AppService::instance();
        QVERIFY(!registry.isInitialized());
        try {
            if (field == QLatin1String("database"))
                registry.database();
            else if (field == QLatin1String("cloud"))
                registry.cloud();
            else if (field == QLatin1String("sync"))
                registry.sync();
            else if (field == QLatin1String("settings"))
                registry.settings();
            else if (field == QLatin1String("logs"))
                registry.logs();
            else if (field == QLatin1String("connectivity"))
                registry.connectivity();
            else
                registry.network();
            // Reached only when the getter returned. QFAIL records the failure and leaves the
            // function, so it is not caught below.
            QFAIL("reading an empty field must throw");
        } catch (const std::logic_error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(field), error.what());
        }
    }

    // Start-up does not wait for the cloud: a host that accepts connections and never answers
    // would otherwise hold the window back for the whole stall limit.
    void initializeFillsEveryFieldOnceWithoutWaitingForTheCloud()
    {
        QTcpServer silent;
        // Port 0 lets the system pick a free port, which serverPort() then puts into the cloud
        // address.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        AppService &registry = AppService::instance();
        AppConfig config = AppConfig::fromBuild();
        config.supabaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        config.supabaseAnonKey = QStringLiteral("no-key");
        config.probeHost = QStringLiteral("127.0.0.1");
        // Far longer than the 60 seconds allowed below: if initialize waited for the silent host,
        // the await would run out first and the test would fail.
        config.cloudStallLimit = std::chrono::minutes(10);
        awaited(registry.initialize(config), std::chrono::seconds(60));
        QVERIFY(registry.isInitialized());
        // The first attempt is under way: connected to the host, no answer, not connected.
        QTRY_VERIFY(silent.hasPendingConnections());
        QVERIFY(!registry.cloud().isConnected());
        QCOMPARE(registry.config().supabaseUrl, config.supabaseUrl);
        // The addresses are kept to show, after the second initialize, that the objects are the
        // same ones and were not rebuilt.
        HttpClient *network = &registry.network();
        SettingsService *settings = &registry.settings();
        // These three calls need no comparison: an empty field would throw, as the slot above
        // shows.
        registry.sync();
        registry.cloud();
        registry.connectivity();
        QVERIFY(!registry.database().isConnected());
        // The activity log lives in the program's folder.
        QCOMPARE(registry.logs().logFilePath(), expectedAppDirectory() + QStringLiteral("/logs/sync.log"));

        // A second call does nothing and raises nothing.
        awaited(registry.initialize(AppConfig::fromBuild()));
        QCOMPARE(&registry.network(), network);
        // The second call was given the build's own configuration, so finding the local test
        // address still here proves that it was ignored.
        QCOMPARE(registry.config().supabaseUrl, config.supabaseUrl);
        QCOMPARE(&registry.settings(), settings);
    }

    void appDirectoryIsRecreatedWhenDeleted()
    {
        const AppService &registry = AppService::instance();
        const QString path = registry.appDirectory();
        QCOMPARE(path, expectedAppDirectory());
        QVERIFY(QDir(path).exists());
        // Takes the logs folder inside it along too. The getter alone must bring the directory
        // back, with no new initialize.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(!QDir(path).exists());
        QCOMPARE(registry.appDirectory(), path);
        QVERIFY(QDir(path).exists());
    }
};

KORVANE_TEST_MAIN(TestAppService)
#include "tst_app_service.moc"
