// One table of cases, run against two servers: the storage emulator, and the real Supabase
// Storage server that scripts/test starts (KORVANE_CONFORMANCE_SERVER=real). Both must give
// every answer of the table, the details included: the table holds the real server's answers,
// and where the emulator answered otherwise it was changed to match.
//
// Besides the program's requests one by one: whole `korvane-sync sync` runs, each checked by
// downloading the stored object; and the live check (scripts/conformance) an installer runs.

#include "conformance_cases.h"
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "support/await.h"
#include "support/cli_run.h"
#include "support/payload_check.h"
#include "support/real_storage.h"
#include "support/test_environment.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// An unset variable reads as an empty string, so the emulator is used unless the value is exactly
// "real".
bool againstRealServer()
{
    return qEnvironmentVariable("KORVANE_CONFORMANCE_SERVER") == u"real";
}

// The limits the emulator is given when no real server sets them: small, so the over-limit
// cases stay quick, and the standard one above the 6 MiB the program sends that way.
constexpr qint64 kEmulatorStandardLimit = qint64(7) << 20;
constexpr qint64 kEmulatorFileSizeLimit = qint64(64) << 20;
// 6 MiB is 6,291,456 bytes. syncRuns expects an archive of up to and including this size to go by
// the standard upload, and a larger one by the resumable upload.
constexpr qint64 kResumableThreshold = qint64(6) << 20;

// Byte sizes as the activity log writes them: B below 1 KiB, else KB or MB with one decimal.
QString byteSizeText(qint64 bytes)
{
    // Both limits are exclusive: 1,023 gives "1023B" and 1,024 gives "1.0KB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral("B");
    // 1,536 gives "1.5KB". The unit is chosen before rounding, so 1,048,575 gives "1024.0KB" and
    // not "1.0MB".
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral("KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral("MB");
}

} // namespace

// Runs the shared cases and whole syncs against one server. initTestCase fills either real or
// emulator and then target, which the tests read; a test that needs another address or key changes
// a copy of it. Names of stored objects gather in made until cleanupTestCase removes them from the
// real server.
class TestConformance : public QObject {
    Q_OBJECT

    std::optional<real_storage::Server> real;
    // Empty when the real server is used. Otherwise it has to live as long as the tests, since
    // target points at it.
    std::unique_ptr<EmulatorProcess> emulator;
    conformance::Target target;
    QNetworkAccessManager network;
    // Holds the databases, the homes of the installations and the archives. It is deleted with
    // this object, so nothing in it carries over to another run.
    QTemporaryDir work;

    QString serverName() const
    {
        return real ? QStringLiteral("the real server") : QStringLiteral("the emulator");
    }

    // Fetches a stored object with the anonymous key. Any status but 200 gives an empty array, so
    // callers take empty to mean that the object is not there.
    QByteArray download(const QString &name)
    {
        // The name goes into the URL unescaped, so it must consist of characters that are plain in
        // a path.
        QNetworkRequest request(QUrl(target.url + QStringLiteral("/storage/v1/object/") + target.bucket +
                                     QLatin1Char('/') + name));
        request.setRawHeader("apikey", target.anonKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + target.anonKey.toUtf8());
        // An idle connection kept for later would hold one of the emulator's few threads.
        request.setRawHeader("Connection", "close");
        // This ends a transfer in which no bytes move for 60 seconds, which is well inside the 120
        // seconds given to awaited below.
        request.setTransferTimeout(60'000);
        // The lambda captures nothing and takes what it needs as parameters. Parameters are kept
        // in the coroutine's own frame, while captures would stay in the lambda object and could
        // be gone when the coroutine resumes.
        const auto get = [](QNetworkAccessManager &network,
                            QNetworkRequest request) -> QCoro::Task<QByteArray> {
            std::unique_ptr<QNetworkReply> reply(network.get(request));
            co_await reply.get();
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                co_return QByteArray();
            co_return reply->readAll();
        };
        return awaited(get(network, request), 120s);
    }

    // A HOME of its own for one installation of the program, as a shop would have it.
    struct Installation {
        QString home;
        QString clientId;
        // The environment of this process with the home folders, server address and key replaced;
        // korvaneSync passes it to each run.
        QProcessEnvironment environment;

        QString settingsFile() const
        {
            // install writes this file before the program first runs, and syncRuns reads the
            // statistics from it afterwards. The path must therefore be the one the program works
            // out from XDG_CONFIG_HOME.
            return home + QStringLiteral("/.config/Korvane/Korvane Cloud Sync.conf");
        }
        QString activityLog() const
        {
            return home + QStringLiteral("/Documents/Korvane Cloud Sync/logs/sync.log");
        }
    };

    // Prepares a home, an environment and a settings file for one installation. The label must
    // differ between installations, since both the home folder and the client id are made from it:
    // "small-plain" gives "home-small-plain" and an id ending in "-small-plain". The id is just
    // stored here; the caller has to hand it to the program.
    Installation install(const QString &label, const QString &database, bool encrypted)
    {
        Installation installation;
        installation.home = work.filePath(QStringLiteral("home-") + label);
        QDir().mkpath(installation.home + QStringLiteral("/.config"));
        installation.environment = QProcessEnvironment::systemEnvironment();
        // Creates the folder as well as setting the variable, so the program finds each of them in
        // place. An empty sub stands for the home itself.
        const auto set = [&](const char *name, const QString &sub) {
            const QString path =
                sub.isEmpty() ? installation.home : installation.home + QLatin1Char('/') + sub;
            QDir().mkpath(path);
            installation.environment.insert(QString::fromLatin1(name), path);
        };
        set("HOME", {});
        set("XDG_CONFIG_HOME", QStringLiteral(".config"));
        set("XDG_DATA_HOME", QStringLiteral(".local/share"));
        set("XDG_CACHE_HOME", QStringLiteral(".cache"));
        set("XDG_STATE_HOME", QStringLiteral(".local/state"));
        // activityLog looks in Documents below the new home, and an inherited value would name a
        // folder outside it.
        installation.environment.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        installation.environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_URL"), target.url);
        installation.environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_KEY"), target.anonKey);
        // The run tag becomes part of the object name through this id, which keeps the objects of
        // runs with different tags apart on a shared server.
        installation.clientId = QStringLiteral("conformance-%1-%2").arg(target.runTag, label);
        {
            // The inner block matters: QSettings writes its file at the latest when it is
            // destroyed, and the program must find the values there when it starts.
            QSettings settings(installation.settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("database_path"), database);
            settings.setValue(QStringLiteral("encryption_enabled"), encrypted);
        }
        return installation;
    }

    // Each call is a process of its own, so one command hands its results to the next through the
    // installation's files and the server.
    cli_test::Result korvaneSync(const Installation &installation, const QStringList &arguments)
    {
        return cli_test::run(QStringLiteral(KORVANE_SYNC_TEST_HOST), arguments, installation.environment);
    }

    // Python's zipfile reads both archives: the same entries, in the same order, with the same
    // bytes but for each table file's own build time.
    static QJsonObject compareArchives(const QString &left, const QString &right)
    {
        // The script blanks the build time in each entry and requires exactly one such line per
        // entry, with 3 or 6 fractional digits, before it compares the bytes. If the entry lists
        // differ, it compares no contents and "differ" stays empty, so callers must check "left"
        // and "right" as well.
        const ToolRun python =
            runTool(findTool(QStringLiteral("python3")), {QStringLiteral("-c"), QStringLiteral(R"py(
import json, re, sys, zipfile
a, b = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
stamp = re.compile(rb'^(  "timestamp": )"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?",$', re.M)
differ = []
if a.namelist() == b.namelist():
    for name in a.namelist():
        x, nx = stamp.subn(rb'\1"",', a.read(name))
        y, ny = stamp.subn(rb'\1"",', b.read(name))
        if nx != 1 or ny != 1 or x != y:
            differ.append(name)
print(json.dumps({"left": a.namelist(), "right": b.namelist(), "differ": differ}))
)py"),
                                                          left, right});
        // If Python fails and prints no JSON, the object is empty, and so are its lists. The
        // caller's check of the entry names then fails.
        return QJsonDocument::fromJson(python.out).object();
    }

    QStringList made; // objects to remove from the real server at the end

    struct LiveCheck {
        // Stays -1 if the script did not start or ran out of time, and becomes -2 if it crashed.
        // Neither can be mistaken for the 0, 1 or 2 that the tests expect.
        int exitCode = -1;
        QString out;
        QString err;
    };

    // scripts/conformance as an installer runs it, with the check built for this test run.
    static LiveCheck liveCheck(const conformance::Target &on, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_CONFORMANCE_TOOL"),
                           QStringLiteral(KORVANE_CONFORMANCE_TOOL));
        QProcess process;
        process.setProcessEnvironment(environment);
        // The caller's arguments come last, so a test can give an option a second time, as the one
        // with the empty key does.
        process.start(QStringLiteral(KORVANE_SOURCE_DIR "/scripts/conformance"),
                      QStringList{QStringLiteral("--url"), on.url, QStringLiteral("--key"), on.anonKey} +
                          arguments);
        LiveCheck result;
        // Ten minutes for the whole check. After a timeout the process is killed and waited for,
        // and its output is dropped, so the result holds just the -1.
        if (!process.waitForFinished(600'000)) {
            process.kill();
            process.waitForFinished(10'000);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Looks for a report line made of two spaces, the verdict, padding, the case id and a space.
    // The final space keeps "post-new" from matching a longer id that begins the same way. The id
    // is used as a pattern without escaping, so it must not contain regular expression characters.
    static bool reportsCase(const LiveCheck &check, const QString &verdict, const QString &id)
    {
        return QRegularExpression(QStringLiteral("^  %1 +%2 ").arg(QRegularExpression::escape(verdict), id),
                                  QRegularExpression::MultilineOption)
            .match(check.out)
            .hasMatch();
    }

    // The real server's objects go with the service key, which no policy holds back.
    void removeFromRealServer(const QStringList &names)
    {
        // With the emulator there is nothing to do, and real is empty, so it must not be read
        // below.
        if (!real || names.isEmpty())
            return;
        QNetworkRequest request(QUrl(real->url + QStringLiteral("/storage/v1/object/") + target.bucket));
        request.setRawHeader("apikey", real->serviceKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + real->serviceKey.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setTransferTimeout(60'000);
        // One request removes all the names: the URL ends at the bucket, and the names travel in
        // the JSON body.
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("prefixes"), QJsonArray::fromStringList(names)}})
                .toJson(QJsonDocument::Compact);
        const auto remove = [](QNetworkAccessManager &network, QNetworkRequest request,
                               QByteArray body) -> QCoro::Task<int> {
            // QNetworkAccessManager's own deleteResource takes no body, so the DELETE is sent as a
            // custom request.
            std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, "DELETE", body));
            co_await reply.get();
            co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        // If no answer comes, the status attribute is missing and reads as 0, which fails here as
        // well.
        QCOMPARE(awaited(remove(network, request, body), 120s), 200);
    }

private Q_SLOTS:
    // Chooses the server and fills target. Qt Test runs this first and skips the tests if it
    // fails, so they can rely on target being complete.
    void initTestCase()
    {
        QVERIFY(work.isValid());
        target.runTag = conformance::newRunTag();
        if (againstRealServer()) {
            real = real_storage::fromEnvironment();
            QVERIFY(real);
            // The set-up must come before the first request, because the expected answers are
            // those of a project with the documented policies.
            const real_storage::SqlRun setup = real_storage::setUpAsDocumented(*real);
            QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
            target.url = real->url;
            target.anonKey = real->anonKey;
            target.standardLimit = real->standardLimit;
            target.fileSizeLimit = real->fileSizeLimit;
            // Archives of up to 6 MiB are expected to go by the standard upload, so with a lower
            // limit the server would refuse uploads that the tests need to succeed.
            QVERIFY2(target.standardLimit > kResumableThreshold,
                     "the real server's standard upload limit must be above 6 MiB");
        } else {
            // The same two limits go to the emulator and into target, so what the cases expect
            // fits what the server enforces.
            emulator = std::make_unique<EmulatorProcess>(
                EmulatorProcess::Key::Random,
                QStringList{QStringLiteral("--standard-limit"), QString::number(kEmulatorStandardLimit),
                            QStringLiteral("--global-limit"), QString::number(kEmulatorFileSizeLimit)});
            QVERIFY(emulator->isRunning());
            target.url = emulator->url();
            target.anonKey = emulator->anonKey();
            target.standardLimit = kEmulatorStandardLimit;
            target.fileSizeLimit = kEmulatorFileSizeLimit;
        }
        qInfo("against %s at %s, standard limit %lld, file size limit %lld", qPrintable(serverName()),
              qPrintable(target.url), target.standardLimit, target.fileSizeLimit);
    }

    void requests_data()
    {
        // The row holds an index into the shared table, and the row name is the case id, so a
        // single case can be run from the command line as requests:post-new.
        QTest::addColumn<int>("index");
        const auto &cases = conformance::requestCases();
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(cases[i].id)) << int(i);
    }

    void requests()
    {
        QFETCH(int, index);
        const conformance::Case &item = conformance::requestCases().at(std::size_t(index));
        const conformance::CaseResult result = awaited(conformance::runCase(item, target), 300s);
        // Recorded before any check, since a failing check leaves the function and the objects
        // would otherwise stay on the real server.
        made += result.objects;
        // A case that could not be run counts as a failure here, not as a skip.
        QVERIFY2(result.notRun.isEmpty(), qPrintable(result.notRun));
        // Without this, a case that checked nothing would pass.
        QVERIFY(!result.checks.isEmpty());
        // The differences are gathered first and reported together, so one run shows all of them.
        // Those marked as details fail the test too.
        QStringList differing;
        for (const conformance::Check &check : result.checks)
            if (!check.agrees)
                differing << QStringLiteral("%1%2: expected %3; got %4")
                                 .arg(check.weight == conformance::Weight::Detail
                                          ? QStringLiteral("(detail) ")
                                          : QString(),
                                      check.step, check.expected, check.got);
        QVERIFY2(differing.isEmpty(), qPrintable(serverName() + QStringLiteral(" answers otherwise:\n  ") +
                                                 differing.join(QStringLiteral("\n  "))));
    }

    void syncRuns_data()
    {
        // Names the database file and decides which kind of upload is expected: "small" means
        // standard, anything else resumable.
        QTest::addColumn<QString>("size");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<bool>("encrypted");
        // A large archive goes by the resumable upload; plain JSON packs far tighter than
        // ciphertext, so it takes more rows to pass 6 MiB.
        QTest::newRow("small, plain") << QStringLiteral("small") << qint64(2'000) << false;
        QTest::newRow("small, encrypted") << QStringLiteral("small") << qint64(2'000) << true;
        // The two large rows need separate names because their row counts differ; the small rows
        // both have 2,000 rows and share one database.
        QTest::newRow("large, plain") << QStringLiteral("large-plain") << qint64(100'000) << false;
        QTest::newRow("large, encrypted") << QStringLiteral("large") << qint64(20'000) << true;
    }

    // The first sync of an installation creates the object; the second and third replace it.
    // After each, the object downloaded holds what the program built, and the statistics and
    // the activity log say what they say after any successful sync.
    void syncRuns()
    {
        QFETCH(QString, size);
        QFETCH(qint64, rows);
        QFETCH(bool, encrypted);
        const QString database = work.filePath(size + QStringLiteral(".db"));
        // A database is built once per size and then reused, so rows of the table with the same
        // size must ask for the same number of rows.
        if (!QFile::exists(database)) {
            InventoryFixture::Options options;
            options.rows = rows;
            QVERIFY(InventoryFixture::create(database, options));
        }
        const QString label = size + (encrypted ? QStringLiteral("-encrypted") : QStringLiteral("-plain"));
        const Installation installation = install(label, database, encrypted);
        const cli_test::Result identified =
            korvaneSync(installation, {QStringLiteral("client-id"), installation.clientId});
        QVERIFY2(identified.exitCode == 0, qPrintable(identified.err));
        const QString objectName = QStringLiteral("korvane_data_") + installation.clientId;
        // Noted before the first sync, so that the object is removed even if a later check fails.
        made << objectName;

        QByteArray previous;
        for (int run = 1; run <= 3; ++run) {
            // before and after enclose the run; the times the program records are checked against
            // them further down.
            const QDateTime before = QDateTime::currentDateTime();
            const cli_test::Result synced = korvaneSync(installation, {QStringLiteral("sync")});
            const QDateTime after = QDateTime::currentDateTime();
            QVERIFY2(synced.exitCode == 0, qPrintable(QStringLiteral("sync %1 against %2: %3%4")
                                                          .arg(run)
                                                          .arg(serverName(), synced.out, synced.err)));

            const QByteArray stored = download(objectName);
            QVERIFY2(!stored.isEmpty(), "the stored object could not be downloaded");
            // On the first round previous is empty and this holds trivially. Later, identical
            // bytes would mean the old object is still there, since even plain archives differ in
            // their build times.
            QVERIFY2(stored != previous, "the sync did not replace the stored object");
            previous = stored;
            if (size == u"small")
                QVERIFY2(stored.size() <= kResumableThreshold,
                         "a small inventory must go by a standard upload");
            else
                QVERIFY2(stored.size() > kResumableThreshold,
                         "a large inventory must go by the resumable upload");

            if (encrypted) {
                payload_check::verifyEncryptedArchive(stored, installation.clientId, database,
                                                      InventoryFixture::tableNames());
                // A failed check inside the helper leaves just the helper, so the failure has to
                // be looked up here to stop this test.
                if (QTest::currentTestFailed())
                    return;
            } else {
                // What `export` builds differs from one run to the next only in the build times.
                const QString exported = work.filePath(label + QStringLiteral("-export.zip"));
                // Exported on the first round and used again in the next two, which works because
                // the database does not change between syncs.
                if (!QFile::exists(exported)) {
                    const cli_test::Result exportRun =
                        korvaneSync(installation, {QStringLiteral("export"), QStringLiteral("--output"),
                                                   exported, QStringLiteral("--no-encryption")});
                    QVERIFY2(exportRun.exitCode == 0, qPrintable(exportRun.err));
                }
                const QString downloaded = work.filePath(label + QStringLiteral("-stored.zip"));
                QFile file(downloaded);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QCOMPARE(file.write(stored), stored.size());
                // Closing flushes the data, so that Python, a separate process, reads the complete
                // archive.
                file.close();
                const QJsonObject comparison = compareArchives(exported, downloaded);
                QStringList tables;
                // Both archives must hold one JSON entry per table, in the order of tableNames().
                // Checking both lists also gives an empty "differ" its meaning.
                for (const QString &table : InventoryFixture::tableNames())
                    tables << table + QStringLiteral(".json");
                QCOMPARE(comparison.value(QStringLiteral("left")).toVariant().toStringList(), tables);
                QCOMPARE(comparison.value(QStringLiteral("right")).toVariant().toStringList(), tables);
                QCOMPARE(comparison.value(QStringLiteral("differ")).toVariant().toStringList(),
                         QStringList());
            }

            // The statistics of a successful sync.
            QSettings settings(installation.settingsFile(), QSettings::IniFormat);
            // Values read back from an INI file are text, so the flag is compared as a string.
            QCOMPARE(settings.value(QStringLiteral("last_sync_success")).toString(), QStringLiteral("true"));
            QCOMPARE(settings.value(QStringLiteral("last_sync_size")).toLongLong(), qint64(stored.size()));
            const qint64 duration = settings.value(QStringLiteral("last_sync_duration")).toLongLong();
            // secsTo drops fractions: a run of 2.9 seconds counts as 2, while the program may
            // record 3. The extra second allows for that.
            QVERIFY(duration >= 0 && duration <= before.secsTo(after) + 1);
            const QDateTime ended =
                QDateTime::fromMSecsSinceEpoch(settings.value(QStringLiteral("last_sync_time")).toLongLong());
            QVERIFY2(ended >= before && ended <= after, qPrintable(ended.toString(Qt::ISODateWithMs)));

            // One activity-log line per run, the newest last.
            QFile log(installation.activityLog());
            QVERIFY(log.open(QIODevice::ReadOnly));
            // The line break at the end of the log would otherwise add an empty last entry and
            // make the count one too high.
            const QStringList lines =
                QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // One line per sync so far also means that the client-id and export commands must add
            // none.
            QCOMPARE(lines.size(), run);
            // The groups capture the local time to the second, the duration in seconds and the
            // size as text.
            static const QRegularExpression entry(QStringLiteral(
                R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] INFO: Sync completed successfully\. Duration: (\d+)s, Size: (\S+)$)"));
            const QRegularExpressionMatch match = entry.match(lines.last());
            QVERIFY2(match.hasMatch(), qPrintable(lines.last()));
            const QDateTime logged =
                QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // The logged time has no milliseconds: a sync begun at 12:00:05.700 may be logged as
            // 12:00:05, which lies before its start. An early time is therefore tolerated up to
            // this allowance.
            QVERIFY2(logged.secsTo(before) <= 1 && logged <= after, qPrintable(match.captured(1)));
            QCOMPARE(match.captured(2).toLongLong(), duration);
            QCOMPARE(match.captured(3), byteSizeText(stored.size()));
        }
    }

    // Against a project set up as documented, every case agrees, and the throw-away objects
    // the anonymous key may not delete are named.
    void liveCheckOnASetUpProject()
    {
        const LiveCheck check =
            liveCheck(target, {QStringLiteral("--standard-limit"), QString::number(target.standardLimit),
                               QStringLiteral("--file-size-limit"), QString::number(target.fileSizeLimit)});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
        // Each case is looked up by its id as well as in the total below, so a case missing from
        // the report is named in the failure.
        for (const conformance::Case &item : conformance::requestCases())
            QVERIFY2(reportsCase(check, QStringLiteral("agrees"), item.id),
                     qPrintable(item.id + u'\n' + check.out));
        QVERIFY2(
            check.out.contains(QStringLiteral("Result: the project answers all %1 cases run as the program "
                                              "expects.")
                                   .arg(conformance::requestCases().size())),
            qPrintable(check.out));

        // The search for names starts at this sentence, so indented lines earlier in the report
        // are not taken for objects.
        const qsizetype listed = check.out.indexOf(QStringLiteral("delete them in the project's dashboard"));
        QVERIFY2(listed >= 0, qPrintable(check.out));
        // Matches lines that hold one word after two spaces; a line with several words is passed
        // over.
        static const QRegularExpression leftLine(QStringLiteral("^  (\\S+)$"),
                                                 QRegularExpression::MultilineOption);
        QStringList left;
        for (auto it = leftLine.globalMatch(check.out.mid(listed)); it.hasNext();)
            left << it.next().captured(1);
        // Added before the checks on the names, so that cleanupTestCase removes these objects even
        // if a check fails.
        made += left;
        QVERIFY(!left.isEmpty());
        static const QRegularExpression programForm(QStringLiteral("^korvane_data_[A-Za-z0-9._-]{1,128}$"));
        for (const QString &name : left) {
            QVERIFY2(programForm.match(name).hasMatch(), qPrintable(name));
            // A download that returns bytes shows that the object really is still stored.
            QVERIFY2(!download(name).isEmpty(),
                     qPrintable(name + QStringLiteral(" is said to be left but is not")));
        }
    }

    // A project that answers otherwise is told so, case by case, with a failing exit status.
    void liveCheckNamesWhatDiffers()
    {
        if (!real) {
            // A project whose standard upload limit is below the 6 MiB the program sends that way.
            EmulatorProcess tight(EmulatorProcess::Key::Random,
                                  {QStringLiteral("--standard-limit"), QString::number(1 << 20)});
            QVERIFY(tight.isRunning());
            // A copy, because the other tests go on using target and its emulator.
            conformance::Target project = target;
            project.url = tight.url();
            project.anonKey = tight.anonKey();
            // One case that must differ and one that must agree show that the verdict is given per
            // case and not for the project as a whole.
            const LiveCheck check =
                liveCheck(project, {QStringLiteral("--case"), QStringLiteral("standard-largest"),
                                    QStringLiteral("--case"), QStringLiteral("head-absent")});
            QVERIFY2(check.exitCode == 1, qPrintable(check.out + check.err));
            QVERIFY2(reportsCase(check, QStringLiteral("DIFFERS"), QStringLiteral("standard-largest")),
                     qPrintable(check.out));
            QVERIFY2(reportsCase(check, QStringLiteral("agrees"), QStringLiteral("head-absent")),
                     qPrintable(check.out));
            // The report must include the server's own answer; 413 is the HTTP status for a body
            // that is too large.
            QVERIFY2(check.out.contains(QStringLiteral("\"statusCode\":\"413\"")), qPrintable(check.out));
            QVERIFY2(check.out.contains(QStringLiteral("Result: 1 of 2 cases answer differently")),
                     qPrintable(check.out));
            return;
        }
        // The project as the kit makes it: listing open, any name, deletion allowed.
        const real_storage::SqlRun reset = real_storage::resetToNewProject(*real);
        QVERIFY2(reset.exitCode == 0, qPrintable(reset.err));
        // Runs on every way out from here, including the early return of a failed check, so what
        // follows finds the documented policies again.
        const auto restore = qScopeGuard([this] { real_storage::setUpAsDocumented(*real); });
        const real_storage::SqlRun open = real_storage::sql(*real, QStringLiteral(R"sql(
create policy "korvane anon list bucket" on storage.buckets for select to anon using (id = 'Korvane');
create policy "korvane anon select" on storage.objects for select to anon using (bucket_id = 'Korvane');
create policy "korvane anon insert" on storage.objects for insert to anon with check (bucket_id = 'Korvane');
create policy "korvane anon update" on storage.objects for update to anon
  using (bucket_id = 'Korvane') with check (bucket_id = 'Korvane');
create policy "korvane anon delete" on storage.objects for delete to anon using (bucket_id = 'Korvane');
)sql"));
        QVERIFY2(open.exitCode == 0, qPrintable(open.err));
        // With these policies the listing and the foreign name are accepted, so the two cases that
        // expect a refusal differ, while an ordinary first upload still agrees.
        const LiveCheck check =
            liveCheck(target, {QStringLiteral("--case"), QStringLiteral("listing-refused"),
                               QStringLiteral("--case"), QStringLiteral("foreign-name-refused"),
                               QStringLiteral("--case"), QStringLiteral("post-new")});
        QVERIFY2(check.exitCode == 1, qPrintable(check.out + check.err));
        QVERIFY2(reportsCase(check, QStringLiteral("DIFFERS"), QStringLiteral("listing-refused")),
                 qPrintable(check.out));
        QVERIFY2(reportsCase(check, QStringLiteral("DIFFERS"), QStringLiteral("foreign-name-refused")),
                 qPrintable(check.out));
        QVERIFY2(reportsCase(check, QStringLiteral("agrees"), QStringLiteral("post-new")),
                 qPrintable(check.out));
        // The anonymous key may delete here, so the check clears up after itself and there are no
        // names to add to made.
        QVERIFY2(check.out.contains(QStringLiteral("The throw-away objects of this check are deleted.")),
                 qPrintable(check.out));
        QVERIFY2(check.out.contains(QStringLiteral("Result: 2 of 3 cases answer differently")),
                 qPrintable(check.out));
    }

    // Nothing to check against: said at once, with the reason, and a status of its own.
    void liveCheckOfAProjectThatDoesNotAnswer()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        conformance::Target away = target;
        // The system picked a free port for listen. It has to be read before close, after which
        // serverPort() gives 0 and nothing listens at the address.
        away.url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        const LiveCheck check = liveCheck(away, {});
        QCOMPARE(check.exitCode, 2);
        QVERIFY2(check.out.contains(QStringLiteral("The project does not answer: ")), qPrintable(check.out));
        // A missing result line shows that the check stopped without giving a verdict on the
        // cases.
        QVERIFY2(!check.out.contains(QStringLiteral("Result:")), qPrintable(check.out));

        // liveCheck has already passed the real key, so this second, empty one has to override it.
        // The complaint is expected on standard error, with the same status 2 as for a project
        // that does not answer.
        const LiveCheck keyless = liveCheck(target, {QStringLiteral("--key"), QString()});
        QCOMPARE(keyless.exitCode, 2);
        QVERIFY2(keyless.err.contains(QStringLiteral("--key")), qPrintable(keyless.err));
    }

    void cleanupTestCase()
    {
        // Names come from several tests, so the same one may have been added more than once.
        made.removeDuplicates();
        removeFromRealServer(made);
    }
};

int main(int argc, char **argv)
{
    prepareHermeticHome();
    // Checked before any test starts, so that missing settings for the real server end in the
    // status notRun gives and not in a failed initTestCase.
    if (againstRealServer() && !real_storage::fromEnvironment())
        return real_storage::notRun("tst_conformance against the real server");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane Cloud Sync"));
    // Declared after app and so destroyed before it, which means the network manager and the
    // emulator process are gone while the application object still exists.
    TestConformance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conformance.moc"
