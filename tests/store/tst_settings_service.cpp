/*
 * Checks the settings service against the files it keeps: the QSettings store and, beside it, a
 * copy of the client identifier. The tests work from both sides, through the service and by
 * writing the files directly, and then often start a second service to see what the disk really
 * holds. Before each test both files are cleared and a new service is initialized; the tests that
 * damage the store drop that service first. Much of the later part is about the identifier,
 * because the encryption key and the kept row counts depend on it and it must survive a broken
 * store.
 */
#include "app/diagnostics.h"
#include "database/row_counts.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTimeZone>

#include <sys/stat.h>

class TestSettingsService : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsService> settings;

    void clearStore()
    {
        QSettings store;
        store.clear();
        // clear() alone may still be waiting in memory; sync() brings it to the file before a
        // service reads it.
        store.sync();
        // The copy has to go as well, or the next initialize() would bring the previous test's
        // identifier back from it.
        QFile::remove(copyPath());
    }

    // A QSettings made without arguments takes its file from the application's organization and
    // name, so the tests name no path of their own.
    static QString storePath() { return QSettings().fileName(); }
    // Beside the store, named after it.
    static QString copyPath()
    {
        return QFileInfo(storePath()).path() + QStringLiteral("/Korvane Cloud Sync.client-id");
    }

    // A failed check in a helper ends the helper and not the test that called it. The test is
    // marked as failed but runs on, so later failures may only follow from this one.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    // A file that cannot be opened reads as empty. Callers compare with text they expect, so a
    // file that is not there still fails the check.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Gives the permission bits, with set-id and sticky bits included. 07777 is 0xFFF, so the
    // 0xFFFF given when stat fails cannot be taken for a real mode.
    static uint modeOf(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0xFFFF;
    }

    // The store as a crash, a failing disk or a hand edit may leave it.
    static void damageStore(const QString &kind, const QString &formerId)
    {
        if (kind == QLatin1String("removed")) {
            QVERIFY(QFile::remove(storePath()));
        } else if (kind == QLatin1String("emptied")) {
            writeFile(storePath(), {});
        } else if (kind == QLatin1String("binary garbage")) {
            writeFile(storePath(), QByteArray("\xff\xfe\x00\x01[General\x00client_id=", 23) +
                                       formerId.toUtf8() + QByteArray("\x00\xc3\x28\n", 4));
        } else if (kind == QLatin1String("stray quote")) {
            // Qt reads on from an unclosed quote and loses what follows it.
            writeFile(storePath(), "[General]\ndark_theme=true\n\"\nclient_id=" + formerId.toUtf8() + "\n");
        } else if (kind == QLatin1String("cut short")) {
            // The cut falls inside the name of the key, so there is no client_id in the file,
            // while the line before it is whole.
            writeFile(storePath(), "[General]\ndark_theme=true\nclient_i");
        } else if (kind == QLatin1String("unusable value")) {
            // This file is well formed. It is the value that fails the identifier's rules, so
            // noticing a parse error would not be enough to catch it.
            writeFile(storePath(), "[General]\nclient_id=../../etc\n");
        } else {
            // With an unknown kind the store would stay whole, and a test that expects the
            // identifier to survive would pass without having tried anything.
            QFAIL(qPrintable(QStringLiteral("no such damage: ") + kind));
        }
    }

private Q_SLOTS:
    void init()
    {
        // Cleared before the new service is made, since initialize() reads the store and restores
        // an identifier from its copy.
        clearStore();
        settings = std::make_unique<SettingsService>();
        awaited(settings->initialize());
    }

    void defaultsOnEmptyStore()
    {
        // Values without a sensible default read as absent, not as an empty text or a zero time.
        // The encryption key is among them because it is worked out from the identifier, and there
        // is none yet.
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
        // In an INI file an unquoted comma separates list items. A path with a comma and a space
        // shows that the text comes back whole and not as a list.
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

    // Every change is told once, whoever made it: this process, or another one (korvane-sync)
    // whose writes reload() picks up. Writing the value that is already stored is no change.
    void changesAreToldWhoeverMadeThem()
    {
        QSignalSpy told(settings.get(), &SettingsService::valueChanged);
        // Gives the keys told since the last call and empties the spy, so each comparison below
        // covers just the steps right before it.
        const auto keys = [&told] {
            QStringList all;
            for (const QList<QVariant> &call : std::as_const(told))
                all << call.constFirst().toString();
            told.clear();
            return all;
        };
        settings->setDarkTheme(true);
        settings->setDarkTheme(true);
        settings->setLastSyncSize(42);
        settings->remove(SettingsService::kLastSyncSize);
        settings->remove(SettingsService::kLastSyncSize);
        // Five calls give three signals. The second setDarkTheme(true) writes what is already
        // there, and the second remove() finds nothing to remove.
        QCOMPARE(keys(), (QStringList{SettingsService::kDarkTheme, SettingsService::kLastSyncSize,
                                      SettingsService::kLastSyncSize}));

        // The service's own writes must not come back as changes made by somebody else.
        settings->reload();
        QCOMPARE(keys(), QStringList());
        QByteArray file = readFile(storePath());
        // Checked before the edit: if the text were not found, replace() would do nothing and the
        // reload would have no change to tell.
        QVERIFY2(file.contains("dark_theme=true"), file.constData());
        // One edit changes a known key and adds a new one, so both kinds of outside change are
        // covered by a single reload.
        file.replace("dark_theme=true", "dark_theme=false\nsync_interval=12");
        writeFile(storePath(), file);
        settings->reload();
        QStringList changed = keys();
        // Sorted because the order in which a reload tells several keys is not part of what is
        // tested.
        changed.sort();
        QCOMPARE(changed, (QStringList{SettingsService::kDarkTheme, SettingsService::kSyncInterval}));
        QCOMPARE(settings->syncInterval(), 12);
        QCOMPARE(settings->darkTheme(), false);
    }

    void lastSyncTimeRounding_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("storedMillis");
        QTest::newRow("whole millisecond") << qint64(1'714'565'002'999'000) << qint64(1'714'565'002'999);
        QTest::newRow("fraction after 1970") << qint64(1'714'565'002'999'999) << qint64(1'714'565'002'999);
        QTest::newRow("epoch") << qint64(0) << qint64(0);
        QTest::newRow("just before epoch") << qint64(-1) << qint64(-1);
        // The time is rounded down and not towards zero. -1'500 microseconds are -1.5 ms and give
        // -2, where plain integer division in C++ would give -1. After 1970 the two agree, so it
        // takes the rows before the epoch to tell them apart.
        QTest::newRow("fraction before 1970") << qint64(-1'500) << qint64(-2);
        QTest::newRow("whole before 1970") << qint64(-2'000) << qint64(-2);
    }

    void lastSyncTimeRounding()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, storedMillis);
        settings->setLastSyncTimeMicros(micros);
        // Looks past the service at the stored number, so an error in writing cannot be hidden by
        // the opposite error in reading.
        QCOMPARE(QSettings().value(SettingsService::kLastSyncTime).toLongLong(), storedMillis);
        const auto read = settings->lastSyncTime();
        QVERIFY(read.has_value());
        QCOMPARE(read->toMSecsSinceEpoch(), storedMillis);
        QCOMPARE(read->timeSpec(), Qt::LocalTime);
    }

    void lastSyncTimeKeepsLocalMilliseconds()
    {
        // The 999 ms would be lost if the time were kept in whole seconds.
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
        // The digits in front do not count: 12kb must read as the default 0 and not as 12.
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
        // Capturing starts after initialize(), so the warning counted below comes from reading the
        // values.
        LogCapture capture;
        QCOMPARE(fresh.syncInterval(), 6);
        QCOMPARE(fresh.encryptionEnabled(), true);
        QCOMPARE(fresh.lastSyncSize(), 0);
        // Each row spoils one key and leaves the other two absent. One warning in all means that
        // the spoiled value is reported and that a key which was never set is not.
        QCOMPARE(capture.count(QtWarningMsg), 1);
    }

    void failedSyncKeepsEarlierStatistics()
    {
        settings->setLastSyncTimeMicros(1'000'000'000);
        settings->setLastSyncSize(2048);
        settings->setLastSyncDuration(7);
        settings->setLastSyncSuccess(true);
        // A failure writes its own flag and leaves the time, size and duration of the last good
        // sync alone.
        settings->setLastSyncSuccess(false);
        // 1'000'000'000 microseconds are 1'000'000 ms.
        QCOMPARE(settings->lastSyncTime()->toMSecsSinceEpoch(), 1'000'000);
        QCOMPARE(settings->lastSyncSize(), 2048);
        QCOMPARE(settings->lastSyncDuration(), 7);
        QCOMPARE(settings->lastSyncSuccess(), false);
    }

    // Together the rows draw the rule: 1 to 128 characters out of ASCII letters, digits, dot,
    // underscore and hyphen, but not "." or "..", which name folders in a path. Three dots are an
    // ordinary name and are accepted.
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
        // In a regular expression $ also matches just before a final line feed, so a pattern that
        // ends in it would let this one through.
        QTest::newRow("trailing line feed") << QStringLiteral("abc\n") << false;
        QTest::newRow("trailing carriage return") << QStringLiteral("abc\r") << false;
        QTest::newRow("leading line feed") << QStringLiteral("\nabc") << false;
    }

    void clientIdValidation()
    {
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        QString error;
        // The three results must agree. For a refused identifier the call gives false, the error
        // has a text, and the service still has no identifier, as init() left it.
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
        // Written straight into the store, because setClientId() would refuse these values. The
        // check on reading has to hold by itself, as the file can be edited by hand.
        store.setValue(SettingsService::kClientId, stored);
        store.sync();
        SettingsService fresh;
        awaited(fresh.initialize());
        LogCapture capture;
        QVERIFY(!fresh.clientId().has_value());
        // No key is made from an identifier that was refused.
        QVERIFY(!fresh.encryptionKey().has_value());
        QVERIFY(capture.count(QtWarningMsg) >= 1);
    }

    void ensureClientIdMakesOneAndKeepsIt()
    {
        const QString made = settings->ensureClientId();
        // 26 characters out of 32 possible ones carry 5 bits each, 130 bits in all.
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
        // Kept means that the very same text comes back; a value that was replaced must differ
        // from what was stored.
        QCOMPARE(id == stored, kept);
        // Whichever way it went, the store now holds the identifier that was returned.
        QCOMPARE(QSettings().value(SettingsService::kClientId).toString(), id);
    }

    // Every one of the 26 places takes every one of the 32 characters: no bits are wasted or
    // stuck. (Missing one by chance in 1000 draws: about 1 in 10^10.)
    void generatedIdentifiersUseEveryBit()
    {
        const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz234567");
        // One set for each place in the identifier, so that a place stuck on a few characters
        // shows even when the identifiers as a whole all differ.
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
        // remove() also gives false when there is no file, so that case is let through. A file
        // still in place would stop mkpath() below.
        QVERIFY(QFile::remove(file) || !QFile::exists(file));
        // A folder at the store's path makes the write fail whoever runs the test, while taking
        // away write permission would not stop root.
        QVERIFY(QDir().mkpath(file));
        // Runs even when the check below fails. Otherwise the folder would stay and the following
        // tests could not write their store.
        const auto cleanup = qScopeGuard([&] { QDir(file).removeRecursively(); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, settings->ensureClientId());
    }

    void encryptionKeyFollowsClientId()
    {
        QVERIFY(settings->setClientId(QStringLiteral("shop-1")));
        // Base64 of the ASCII bytes "shop-1", worked by hand: "c2hvcC0x".
        QCOMPARE(*settings->encryptionKey(), QStringLiteral("c2hvcC0x"));
        QVERIFY(settings->setClientId(QStringLiteral("ab")));
        // The bytes 0x61 0x62 split into the 6-bit values 24, 22 and 8, which are Y, W and I, and
        // one = fills the group of four. The key has changed along with the identifier, without
        // being set itself.
        QCOMPARE(*settings->encryptionKey(), QStringLiteral("YWI="));
    }

    // The rows kept of the phone's copy belong to its identifier: setting the same one again keeps
    // them, another one (another cloud object, holding nothing yet) forgets them.
    void keptRowsFollowTheIdentifier()
    {
        QVERIFY(settings->setClientId(QStringLiteral("shop-rows-1")));
        const RowCounts kept{{{QStringLiteral("shops"), 2}, {QStringLiteral("items"), 120}}};
        settings->setLastSyncRows(kept);
        QVERIFY(settings->setClientId(QStringLiteral("shop-rows-1")));
        QCOMPARE(settings->lastSyncRows(), std::optional(kept));
        QVERIFY(settings->setClientId(QStringLiteral("shop-rows-2")));
        QVERIFY(!settings->lastSyncRows().has_value());
    }

    // The identifier has a copy of its own, beside the store, owner-only, which follows every change.
    void identifierCopyFollowsTheStore()
    {
        QVERIFY(settings->setClientId(QStringLiteral("shop-copy-1")));
        QCOMPARE(settings->clientIdCopyPath(), copyPath());
        // The copy is the identifier and a line feed, nothing else.
        QCOMPARE(readFile(copyPath()), QByteArray("shop-copy-1\n"));
        QCOMPARE(modeOf(copyPath()), 0600u);
        QVERIFY(settings->setClientId(QStringLiteral("shop-copy-2")));
        // The file is replaced: the former identifier is not left in front of the new one.
        QCOMPARE(readFile(copyPath()), QByteArray("shop-copy-2\n"));

        // Set by hand in the store: the store wins and the copy follows at the next start.
        {
            // Writing through QSettings goes past the service, so the copy still says shop-copy-2
            // until the next initialize().
            QSettings store;
            store.setValue(SettingsService::kClientId, QStringLiteral("shop-by-hand"));
            store.sync();
        }
        SettingsService fresh;
        awaited(fresh.initialize());
        QCOMPARE(fresh.clientId().value_or(QString()), QStringLiteral("shop-by-hand"));
        QCOMPARE(readFile(copyPath()), QByteArray("shop-by-hand\n"));
    }

    // A change whose copy cannot be written is not made: the store and the copy never disagree.
    void identifierIsNotChangedWhenItsCopyCannotBeWritten()
    {
        QVERIFY(settings->setClientId(QStringLiteral("shop-before")));
        // The file makes room for a folder of the same name, which the service cannot write as a
        // file.
        QVERIFY(QFile::remove(copyPath()));
        QVERIFY(QDir().mkpath(copyPath()));
        const auto cleanup = qScopeGuard([] { QDir(copyPath()).removeRecursively(); });
        QString error;
        QVERIFY(!settings->setClientId(QStringLiteral("shop-after"), &error));
        QVERIFY2(error.contains(copyPath()), qPrintable(error));
        QCOMPARE(settings->clientId().value_or(QString()), QStringLiteral("shop-before"));
        // The store itself is read too. A service that wrote the store first and then failed on
        // the copy would be caught here, even if clientId() still gave the former value.
        QCOMPARE(QSettings().value(SettingsService::kClientId).toString(), QStringLiteral("shop-before"));
    }

    // However the store is damaged, the identifier comes back from its copy, and the writes that
    // follow succeed without a word about the store not being written.
    void damagedStoreKeepsTheIdentifier_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("binary garbage") << "binary garbage";
        QTest::newRow("stray quote") << "stray quote";
        QTest::newRow("cut short") << "cut short";
        QTest::newRow("emptied") << "emptied";
        QTest::newRow("removed") << "removed";
        QTest::newRow("unusable value") << "unusable value";
    }
    void damagedStoreKeepsTheIdentifier()
    {
        QFETCH(QString, damage);
        // It contains 0, 1, 8 and 9, which generated identifiers do not use, so getting it back
        // cannot be mistaken for a new one.
        const QString id = QStringLiteral("m2q7v4x9k3h8w5r1t6z0y2p4ab");
        QVERIFY(settings->setClientId(id));
        // The running service goes before the files are damaged, so what the next one knows has to
        // come from the disk.
        settings.reset();
        damageStore(damage, id);

        // In place before initialize(), so that complaints made while the store is being repaired
        // are counted too.
        LogCapture capture;
        SettingsService fresh;
        awaited(fresh.initialize());
        QCOMPARE(fresh.clientId().value_or(QString()), id);
        QCOMPARE(fresh.ensureClientId(), id);
        fresh.setDarkTheme(true);
        QVERIFY(fresh.setClientId(id));
        // Coming back from the copy is not a renewal: there is no time to show and nothing to
        // tell.
        QVERIFY(!fresh.clientIdRenewedAt().has_value());
        QVERIFY(!fresh.takeUntoldClientIdRenewal().has_value());
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Failed to persist setting")), 0);
        // On disk again, in the store as in the copy.
        QSettings store;
        // Makes QSettings take in what is on the disk now before the values are compared.
        store.sync();
        QCOMPARE(store.value(SettingsService::kClientId).toString(), id);
        QCOMPARE(store.value(SettingsService::kDarkTheme).toString(), QStringLiteral("true"));
        QCOMPARE(readFile(copyPath()), QByteArray(id.toUtf8() + '\n'));
    }

    // Lost from the store and without a usable copy: a new identifier, said once to the activity
    // log and kept on show until the user sets one. The store is written, and not said otherwise.
    void lostIdentifierIsMadeAnewAndTold_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("copy"); // "-": no copy at all
        QTest::newRow("garbage, no copy") << "binary garbage" << QByteArray("-");
        QTest::newRow("stray quote, no copy") << "stray quote" << QByteArray("-");
        QTest::newRow("unusable value, no copy") << "unusable value" << QByteArray("-");
        QTest::newRow("emptied, copy damaged") << "emptied" << QByteArray("\x00\x17garbage\n");
        QTest::newRow("removed, copy emptied") << "removed" << QByteArray();
    }
    void lostIdentifierIsMadeAnewAndTold()
    {
        QFETCH(QString, damage);
        QFETCH(QByteArray, copy);
        const QString former = QStringLiteral("h8w5r1t6z0y2p4abm2q7v4x9k3");
        QVERIFY(settings->setClientId(former));
        settings.reset();
        // The store and the copy are spoiled together. With either of them usable the identifier
        // would be restored, and there would be nothing to tell.
        damageStore(damage, former);
        if (copy == "-")
            QVERIFY(QFile::remove(copyPath()));
        else
            writeFile(copyPath(), copy);

        LogCapture capture;
        // Taken before the new service exists, as the lower bound for the renewal time checked
        // below.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        SettingsService fresh;
        awaited(fresh.initialize());
        int told = 0;
        // Set after initialize() and still called once, so a listener that is attached this late
        // does not miss the renewal.
        fresh.setClientIdRenewalListener([&told] { ++told; });
        const QString made = fresh.ensureClientId();
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z2-7]{26}$")).match(made).hasMatch(),
                 qPrintable(made));
        QVERIFY(made != former);
        QCOMPARE(told, 1);
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Failed to persist setting")), 0);
        // The new identifier is in both files, so the next start finds it and does not renew
        // again.
        QCOMPARE(QSettings().value(SettingsService::kClientId).toString(), made);
        QCOMPARE(readFile(copyPath()), QByteArray(made.toUtf8() + '\n'));

        const auto renewed = fresh.clientIdRenewedAt();
        QVERIFY(renewed.has_value());
        QVERIFY(renewed->toMSecsSinceEpoch() >= before);
        // Told once, also across starts.
        QCOMPARE(fresh.takeUntoldClientIdRenewal(), renewed);
        // Taking the renewal uses it up, while clientIdRenewedAt() goes on giving its time. The
        // first serves the one line in the activity log, the second the notice that stays on show.
        QVERIFY(!fresh.takeUntoldClientIdRenewal().has_value());
        {
            SettingsService later;
            awaited(later.initialize());
            QCOMPARE(later.ensureClientId(), made);
            QVERIFY(!later.takeUntoldClientIdRenewal().has_value());
            // The time is kept in the store: a later service gives the same one although it
            // renewed nothing.
            QCOMPARE(later.clientIdRenewedAt(), renewed);
        }
        const QString message = SettingsService::clientIdRenewalMessage(*renewed);
        QVERIFY2(message.startsWith(QStringLiteral("The stored client identifier was lost")),
                 qPrintable(message));
        QVERIFY(message.contains(renewed->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        // The user's own choice ends the notice.
        QVERIFY(fresh.setClientId(former));
        QVERIFY(!fresh.clientIdRenewedAt().has_value());
    }

    // A first start makes one without a word: nothing was lost.
    void firstIdentifierIsNotARenewal()
    {
        // init() left neither a stored value nor a copy, and that is what sets a first start apart
        // from a loss: no trace of an earlier identifier.
        int told = 0;
        settings->setClientIdRenewalListener([&told] { ++told; });
        settings->ensureClientId();
        QCOMPARE(told, 0);
        QVERIFY(!settings->clientIdRenewedAt().has_value());
        QVERIFY(!settings->takeUntoldClientIdRenewal().has_value());
    }

    // The store and the identifier's copy are the user's alone, the store's folder too, also
    // when an earlier version left them open; rewriting the store keeps its mode.
    void storeFilesAreOwnerOnly_data()
    {
        QTest::addColumn<bool>("existedOpen");
        QTest::newRow("made now") << false;
        QTest::newRow("left open before") << true;
    }
    void storeFilesAreOwnerOnly()
    {
        QFETCH(bool, existedOpen);
        // No service may be left holding the store while its files, or the whole folder, are
        // replaced below.
        settings.reset();
        const QString folder = QFileInfo(storePath()).path();
        if (existedOpen) {
            // The store and the copy agree and the identifier is usable, so the modes are the only
            // thing here for the service to put right.
            writeFile(storePath(), "[General]\nclient_id=shop-open\n");
            writeFile(copyPath(), "shop-open\n");
            QCOMPARE(::chmod(QFile::encodeName(storePath()).constData(), 0644), 0);
            QCOMPARE(::chmod(QFile::encodeName(copyPath()).constData(), 0644), 0);
            // The files are readable and the folder can be entered by everyone, so narrowing just
            // the newly made files would not pass.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        } else {
            QVERIFY(QFile::remove(storePath()) || !QFile::exists(storePath()));
            // Takes the identifier's copy along, so the service has to make the folder and both
            // files itself.
            QVERIFY(QDir(folder).removeRecursively());
        }
        SettingsService fresh;
        awaited(fresh.initialize());
        fresh.ensureClientId();
        fresh.setDarkTheme(true);
        QCOMPARE(modeOf(folder), 0700u);
        QCOMPARE(modeOf(storePath()), 0600u);
        QCOMPARE(modeOf(copyPath()), 0600u);
        // A file that is rewritten by putting a new one in its place could come back with default
        // permissions, so the modes are checked again after another change.
        QVERIFY(fresh.setClientId(QStringLiteral("shop-later")));
        QCOMPARE(modeOf(storePath()), 0600u);
        QCOMPARE(modeOf(copyPath()), 0600u);
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output is included below it, where the class
// is already defined.
KORVANE_TEST_MAIN(TestSettingsService)
#include "tst_settings_service.moc"
