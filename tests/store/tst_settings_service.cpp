#include "app/diagnostics.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTimeZone>

class TestSettingsService : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsService> settings;

    void clearStore()
    {
        QSettings store;
        store.clear();
        store.sync();
    }

private Q_SLOTS:
    void init()
    {
        clearStore();
        settings = std::make_unique<SettingsService>();
        awaited(settings->initialize());
    }

    void defaultsOnEmptyStore()
    {
        QVERIFY(!settings->databasePath().has_value());
        QCOMPARE(settings->autoSync(), false);
        QCOMPARE(settings->syncInterval(), 6);
        QCOMPARE(settings->encryptionEnabled(), true);
        QCOMPARE(settings->darkTheme(), false);
        QCOMPARE(settings->language(), QStringLiteral("en"));
        QVERIFY(!settings->lastSyncTime().has_value());
        QCOMPARE(settings->lastSyncSize(), 0);
        QCOMPARE(settings->lastSyncDuration(), 0);
        QCOMPARE(settings->lastSyncSuccess(), false);
        QVERIFY(!settings->clientId().has_value());
        QVERIFY(!settings->encryptionKey().has_value());
    }

    void writesAreSeenAndPersisted()
    {
        settings->setDatabasePath(QStringLiteral("/tmp/a, b/inventory.db"));
        settings->setAutoSync(true);
        settings->setSyncInterval(12);
        settings->setEncryptionEnabled(false);
        settings->setDarkTheme(true);
        settings->setLanguage(QStringLiteral("fr"));
        settings->setLastSyncSize(1363148);
        settings->setLastSyncDuration(4);
        settings->setLastSyncSuccess(true);

        // A second store object reads the file anew: the writes reached the disk.
        SettingsService other;
        awaited(other.initialize());
        QCOMPARE(other.databasePath().value_or(QString()), QStringLiteral("/tmp/a, b/inventory.db"));
        QCOMPARE(other.autoSync(), true);
        QCOMPARE(other.syncInterval(), 12);
        QCOMPARE(other.encryptionEnabled(), false);
        QCOMPARE(other.darkTheme(), true);
        QCOMPARE(other.language(), QStringLiteral("fr"));
        QCOMPARE(other.lastSyncSize(), 1363148);
        QCOMPARE(other.lastSyncDuration(), 4);
        QCOMPARE(other.lastSyncSuccess(), true);
    }

    void lastSyncTimeRounding_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("storedMillis");
        QTest::newRow("whole millisecond") << qint64(1'714'565'002'999'000) << qint64(1'714'565'002'999);
        QTest::newRow("fraction after 1970") << qint64(1'714'565'002'999'999) << qint64(1'714'565'002'999);
        QTest::newRow("epoch") << qint64(0) << qint64(0);
        QTest::newRow("just before epoch") << qint64(-1) << qint64(-1);
        QTest::newRow("fraction before 1970") << qint64(-1'500) << qint64(-2);
        QTest::newRow("whole before 1970") << qint64(-2'000) << qint64(-2);
    }

    void lastSyncTimeRounding()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, storedMillis);
        settings->setLastSyncTimeMicros(micros);
        QCOMPARE(QSettings().value(SettingsService::kLastSyncTime).toLongLong(), storedMillis);
        const auto read = settings->lastSyncTime();
        QVERIFY(read.has_value());
        QCOMPARE(read->toMSecsSinceEpoch(), storedMillis);
        QCOMPARE(read->timeSpec(), Qt::LocalTime);
    }

    void lastSyncTimeKeepsLocalMilliseconds()
    {
        const QDateTime noon(QDate(2025, 3, 14), QTime(12, 0, 0, 999), Qt::LocalTime);
        settings->setLastSyncTime(noon);
        QCOMPARE(settings->lastSyncTime()->time(), QTime(12, 0, 0, 999));
        QCOMPARE(settings->lastSyncTime()->date(), QDate(2025, 3, 14));
    }

    void unreadableValuesReadAsDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("interval text") << SettingsService::kSyncInterval << QVariant(QStringLiteral("six"));
        QTest::newRow("encryption word")
            << SettingsService::kEncryptionEnabled << QVariant(QStringLiteral("maybe"));
        QTest::newRow("size text") << SettingsService::kLastSyncSize << QVariant(QStringLiteral("12kb"));
    }

    void unreadableValuesReadAsDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        {
            QSettings store;
            store.setValue(key, stored);
            store.sync();
        }
        SettingsService fresh;
        awaited(fresh.initialize());
        LogCapture capture;
        QCOMPARE(fresh.syncInterval(), 6);
        QCOMPARE(fresh.encryptionEnabled(), true);
        QCOMPARE(fresh.lastSyncSize(), 0);
        QCOMPARE(capture.count(QtWarningMsg), 1);
    }

    void failedSyncKeepsEarlierStatistics()
    {
        settings->setLastSyncTimeMicros(1'000'000'000);
        settings->setLastSyncSize(2048);
        settings->setLastSyncDuration(7);
        settings->setLastSyncSuccess(true);
        settings->setLastSyncSuccess(false);
        QCOMPARE(settings->lastSyncTime()->toMSecsSinceEpoch(), 1'000'000);
        QCOMPARE(settings->lastSyncSize(), 2048);
        QCOMPARE(settings->lastSyncDuration(), 7);
        QCOMPARE(settings->lastSyncSuccess(), false);
    }

    void clientIdValidation_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QStringLiteral("shop-42") << true;
        QTest::newRow("all kinds") << QStringLiteral("A.b_C-9") << true;
        QTest::newRow("128 chars") << QString(128, QLatin1Char('x')) << true;
        QTest::newRow("129 chars") << QString(129, QLatin1Char('x')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("three dots") << QStringLiteral("...") << true;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("traversal") << QStringLiteral("../x") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("accented") << QStringLiteral("caf\u00e9") << false;
        QTest::newRow("percent") << QStringLiteral("a%2Fb") << false;
        QTest::newRow("trailing line feed") << QStringLiteral("abc\n") << false;
        QTest::newRow("trailing carriage return") << QStringLiteral("abc\r") << false;
        QTest::newRow("leading line feed") << QStringLiteral("\nabc") << false;
    }

    void clientIdValidation()
    {
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        QString error;
        QCOMPARE(settings->setClientId(id, &error), accepted);
        QCOMPARE(error.isEmpty(), accepted);
        QCOMPARE(settings->clientId().has_value(), accepted);
        if (accepted)
            QCOMPARE(*settings->clientId(), id);
    }

    void storedBadClientIdReadsAsNone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("traversal") << QStringLiteral("../../etc");
        QTest::newRow("trailing line feed") << QStringLiteral("x\n");
    }

    void storedBadClientIdReadsAsNone()
    {
        QFETCH(QString, stored);
        QSettings store;
        store.setValue(SettingsService::kClientId, stored);
        store.sync();
        SettingsService fresh;
        awaited(fresh.initialize());
        LogCapture capture;
        QVERIFY(!fresh.clientId().has_value());
        QVERIFY(!fresh.encryptionKey().has_value());
        QVERIFY(capture.count(QtWarningMsg) >= 1);
    }

    void ensureClientIdMakesOneAndKeepsIt()
    {
        const QString made = settings->ensureClientId();
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z2-7]{26}$")).match(made).hasMatch(),
                 qPrintable(made));
        QCOMPARE(settings->ensureClientId(), made);
        QCOMPARE(settings->clientId().value_or(QString()), made);
        // On disk: a new start reads the same one and makes no other.
        SettingsService fresh;
        awaited(fresh.initialize());
        QCOMPARE(fresh.clientId().value_or(QString()), made);
        QCOMPARE(fresh.ensureClientId(), made);
    }

    void ensureClientIdKeepsOrReplaces_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("usable, short") << QStringLiteral("shop-1") << true;
        QTest::newRow("unusable") << QStringLiteral("../../etc") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void ensureClientIdKeepsOrReplaces()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        {
            QSettings store;
            store.setValue(SettingsService::kClientId, stored);
            store.sync();
        }
        SettingsService fresh;
        awaited(fresh.initialize());
        const QString id = fresh.ensureClientId();
        QCOMPARE(id == stored, kept);
        QCOMPARE(QSettings().value(SettingsService::kClientId).toString(), id);
    }

    // Every one of the 26 places takes every one of the 32 characters: no bits are wasted or
    // stuck. (Missing one by chance in 1000 draws: about 1 in 10^10.)
    void generatedIdentifiersUseEveryBit()
    {
        const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz234567");
        QList<QSet<QChar>> seen(26);
        QSet<QString> ids;
        for (int i = 0; i < 1000; ++i) {
            const QString id = SettingsService::generateClientId();
            QCOMPARE(id.size(), 26);
            ids.insert(id);
            for (int at = 0; at < 26; ++at) {
                QVERIFY(alphabet.contains(id[at]));
                seen[at].insert(id[at]);
            }
        }
        QCOMPARE(ids.size(), 1000);
        for (int at = 0; at < 26; ++at)
            QVERIFY2(seen[at].size() == 32, qPrintable(QStringLiteral("place %1").arg(at)));
    }

    // An identifier that only lived in memory would change at the next start.
    void ensureClientIdFailsWhenTheStoreCannotKeepIt()
    {
        const QString file = QSettings().fileName();
        QVERIFY(QFile::remove(file) || !QFile::exists(file));
        QVERIFY(QDir().mkpath(file));
        const auto cleanup = qScopeGuard([&] { QDir(file).removeRecursively(); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, settings->ensureClientId());
    }

    void encryptionKeyFollowsClientId()
    {
        QVERIFY(settings->setClientId(QStringLiteral("shop-1")));
        // Base64 of the ASCII bytes "shop-1", worked by hand: "c2hvcC0x".
        QCOMPARE(*settings->encryptionKey(), QStringLiteral("c2hvcC0x"));
        QVERIFY(settings->setClientId(QStringLiteral("ab")));
        QCOMPARE(*settings->encryptionKey(), QStringLiteral("YWI="));
    }
};

KORVANE_TEST_MAIN(TestSettingsService)
#include "tst_settings_service.moc"
