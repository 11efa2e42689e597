// The support bundle, opened with Python's zipfile rather than the program's own reader: its four
// entries and what they hold, and what they never hold (the client identifier whole, the
// encryption key made from it, the cloud's anonymous key), also where an older activity log or a
// hand-edited file has them. Written owner-only, whole or not at all.

#include "app/support_bundle.h"
#include "support/external_tools.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// initTestCase writes this value and the two below out in full inside its file texts. Change them
// together, or the secrets searched for would no longer be in the input and the checks would prove
// nothing.
const QString kId = u"p7h3k2m9q4x8w5r6t1z0y3v2ab"_s;
// base64 of kId's UTF-8: the encryption key the settings would hand out.
const QString kKey = u"cDdoM2sybTlxNHg4dzVyNnQxejB5M3YyYWI="_s;
const QString kAnonKey = u"eyJhbGciOiJIUzI1NiJ9.test-anon-key.signature"_s;

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a file for writing does not create its folders, and the logs folder does not exist
    // at first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here is recorded but returns from this helper only; the calling slot goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Each entry's name and text, as Python's zipfile reads the archive ("name\0text\0…").
QList<std::pair<QString, QString>> unzip(const QString &zip)
{
    QProcess python;
    // testzip gives None when the checksums of all entries hold. On a damaged archive the assert
    // ends the script before it prints, and the caller gets an empty list.
    python.start(QStandardPaths::findExecutable(u"python3"_s),
                 {u"-c"_s,
                  u"import sys,zipfile\n"
                  "z=zipfile.ZipFile(sys.argv[1])\n"
                  "assert z.testzip() is None\n"
                  "for n in z.namelist(): sys.stdout.buffer.write(n.encode()+b'\\0'+z.read(n)+b'\\0')\n"_s,
                  zip});
    python.waitForFinished(60'000);
    QList<std::pair<QString, QString>> entries;
    const QList<QByteArray> parts = python.readAllStandardOutput().split('\0');
    // The output ends with a separator, so the split leaves an empty last part: four entries give
    // nine parts, and the loop stops after the eighth. No output gives one part and no entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries.append({QString::fromUtf8(parts.at(i)), QString::fromUtf8(parts.at(i + 1))});
    return entries;
}

} // namespace

// The slots share one temporary folder, removed at the end with the test object. Each archive has
// a file name of its own, so no slot meets another's result.
class TestSupportBundle : public QObject {
    Q_OBJECT

    QTemporaryDir work;

    // Returns a fresh value on each call, so a slot can change fields without touching the others.
    // The log and history paths are the ones initTestCase fills.
    SupportBundle::Sources sources() const
    {
        SupportBundle::Sources s;
        s.madeAt = QDateTime::currentDateTime();
        s.programVersion = u"1.0.0"_s;
        s.cloudUrl = u"https://abcdefgh.supabase.co"_s;
        s.anonKey = kAnonKey;
        s.clientId = kId;
        // The identifier stands here as well as in clientId, since the settings entry has to mask
        // it by itself.
        s.settings = {{u"auto_sync"_s, u"true"_s},
                      {u"client_id"_s, kId},
                      {u"database_path"_s, u"/home/shop/.local/share/Korvane/Korvane/_korvane.db"_s},
                      {u"sync_interval"_s, u"6"_s}};
        s.settingsLocation = u"/home/shop/.config/Korvane/Korvane Cloud Sync.conf"_s;
        s.programFolder = work.filePath(u"program"_s);
        s.activityLogFile = s.programFolder + u"/logs/sync.log"_s;
        s.runHistoryFile = s.programFolder + u"/run-history.json"_s;
        return s;
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots, so the two input files are there for all of them.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"python3"_s).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 is not installed");
        const SupportBundle::Sources s = sources();
        // An older log, or a hand-edited one, with everything a bundle must not carry.
        writeFile(
            s.activityLogFile,
            "[2024-05-01 14:00:00] INFO: Sync completed successfully. Duration: 2s, Size: 1.3MB\n"
            "[2024-05-01 15:00:00] ERROR: Sync failed: Exception: Upload failed: 403 on "
            "korvane_data_p7h3k2m9q4x8w5r6t1z0y3v2ab\n"
            "[2024-05-01 16:00:00] INFO: identifier p7h3k2m9q4x8w5r6t1z0y3v2ab, key "
            "cDdoM2sybTlxNHg4dzVyNnQxejB5M3YyYWI=, apikey eyJhbGciOiJIUzI1NiJ9.test-anon-key.signature\n");
        // The identifier stands here in plain words, without the korvane_data_ prefix, so masking
        // by prefix alone would miss it.
        writeFile(s.runHistoryFile,
                  "{\n    \"runs\": [\n        {\"trigger\": \"window\", \"result\": \"failed\", "
                  "\"reason\": \"shop p7h3k2m9q4x8w5r6t1z0y3v2ab\", \"start_ms\": 1}\n    ]\n}\n");
    }

    // Follows one archive from writing to reading: size and permissions first, then the entries
    // one by one, last the search for secrets.
    void holdsWhatAHelperNeeds()
    {
        const QString zip = work.filePath(u"bundle.zip"_s);
        const qint64 size = SupportBundle::write(sources(), zip, false);
        QCOMPARE(QFileInfo(zip).size(), size);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(zip).constData(), &status), 0);
        // The mask drops the file type bits. 0600 is read and write for the owner and nothing for
        // group or others.
        QCOMPARE(status.st_mode & 0777, 0600u);
        // Nothing of the staging is left beside it.
        QCOMPARE(QDir(work.path()).entryList({u"bundle.zip.*"_s}, QDir::Files | QDir::Hidden), QStringList());

        const auto entries = unzip(zip);
        QStringList names;
        for (const auto &[name, text] : entries)
            names << name;
        // Fixes number and order before entries are read by position; a failed unzip ends the slot
        // here instead of indexing an empty list.
        QCOMPARE(names, (QStringList{u"about.txt"_s, u"settings.txt"_s, u"activity-log.txt"_s,
                                     u"run-history.json"_s}));
        const QString about = entries.at(0).second;
        QVERIFY2(about.contains(u"Program: Korvane Cloud Sync 1.0.0\n"_s), qPrintable(about));
        QVERIFY2(about.contains(u"Qt: "_s + QString::fromLatin1(qVersion())), qPrintable(about));
        QVERIFY2(about.contains(u"Operating system: "_s + QSysInfo::prettyProductName()), qPrintable(about));
        QVERIFY2(about.contains(u"Cloud host: abcdefgh.supabase.co\n"_s), qPrintable(about));
        // The length is given beside the masked form, so a helper can tell a generated identifier
        // from a short one set by hand.
        QVERIFY2(about.contains(u"Client identifier: p7h3… (26 characters)\n"_s), qPrintable(about));
        const QString settings = entries.at(1).second;
        // Compared whole, so an added or missing line fails too. The identifier is shortened while
        // the database path stays readable.
        QCOMPARE(settings,
                 u"auto_sync=true\nclient_id=p7h3…\n"
                 "database_path=/home/shop/.local/share/Korvane/Korvane/_korvane.db\nsync_interval=6\n"_s);
        const QString log = entries.at(2).second;
        QVERIFY2(log.contains(u"Sync completed successfully. Duration: 2s, Size: 1.3MB"_s), qPrintable(log));
        QVERIFY2(log.contains(u"403 on korvane_data_p7h3…"_s), qPrintable(log));
        // The bare identifier keeps its first four characters, but the two keys are replaced
        // entirely.
        QVERIFY2(log.contains(u"identifier p7h3…, key [redacted], apikey [redacted]"_s), qPrintable(log));
        const QJsonObject run = QJsonDocument::fromJson(entries.at(3).second.toUtf8())
                                    .object()
                                    .value(u"runs"_s)
                                    .toArray()
                                    .at(0)
                                    .toObject();
        // The reason is read through the JSON parser, which also shows that masking leaves the
        // file valid.
        QCOMPARE(run.value(u"reason"_s).toString(), u"shop p7h3…"_s);

        // The test of the issue: no entry, and no byte of the archive, holds a secret whole.
        QFile raw(zip);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // Both searches are needed: compression can hide a secret from the search in the raw
        // bytes, while the entry texts leave out what stands around them in the archive.
        for (const QString &secret : {kId, kKey, kAnonKey}) {
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
            for (const auto &[name, text] : entries)
                QVERIFY2(!text.contains(secret), qPrintable(name + u": "_s + secret));
        }
    }

    // A short identifier is all over ordinary words; it is masked wherever it stands all the same.
    void shortIdentifierIsMaskedEverywhere()
    {
        SupportBundle::Sources s = sources();
        s.clientId = u"ab"_s;
        s.settings = {{u"client_id"_s, u"ab"_s}};
        // Half of two characters is one, so each "ab" becomes "a…": "tab" gives "ta…", "abab"
        // gives "a…a…" and "cab" gives "ca…".
        QCOMPARE(SupportBundle::cleared(u"tab abab cab"_s, s), u"ta… a…a… ca…"_s);
        // Masking must not form the identifier anew from its neighbours: in "abb" the ellipsis
        // keeps the remaining a and b apart.
        QVERIFY(!SupportBundle::cleared(u"aab abb ab"_s, s).contains(u"ab"_s));
    }

    // An identifier the settings hold but cannot use (so clientId() gives none) is masked too.
    void unusableStoredIdentifierIsMaskedToo()
    {
        SupportBundle::Sources s = sources();
        s.clientId.reset();
        s.settings = {{u"client_id"_s, u"shop number 7"_s}};
        // With clientId empty, the value comes from the client_id setting. It has 13 characters,
        // spaces included, and is replaced as a whole by its first four and an ellipsis.
        QCOMPARE(SupportBundle::cleared(u"was shop number 7 once"_s, s), u"was shop… once"_s);
    }

    void aFileThatIsThereIsReplacedOnlyWhenAsked()
    {
        const QString zip = work.filePath(u"there.zip"_s);
        writeFile(zip, "someone else's");
        // With false as the last argument, the existing file makes write throw; the bytes read
        // next show that the refusal left it untouched.
        QVERIFY_THROWS_EXCEPTION(std::exception, SupportBundle::write(sources(), zip, false));
        QFile kept(zip);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("someone else's"));
        kept.close();
        SupportBundle::write(sources(), zip, true);
        // Four readable entries show that the old bytes were replaced by a complete archive.
        QCOMPARE(unzip(zip).size(), 4);
    }

    void noLogYet()
    {
        SupportBundle::Sources s = sources();
        s.activityLogFile = work.filePath(u"nothing/sync.log"_s);
        s.runHistoryFile = work.filePath(u"nothing/run-history.json"_s);
        const QString zip = work.filePath(u"empty.zip"_s);
        SupportBundle::write(s, zip, true);
        const auto entries = unzip(zip);
        QCOMPARE(entries.at(2).second, u"(no activity log)\n"_s);
        QCOMPARE(
            QJsonDocument::fromJson(entries.at(3).second.toUtf8()).object().value(u"runs"_s).toArray().size(),
            0);
    }

    void suggestedName()
    {
        // Month, day and time parts are padded to two digits: 1 May at 14:03:22 gives
        // 20240501-140322, so names sort by time.
        QCOMPARE(SupportBundle::suggestedFileName(QDateTime(QDate(2024, 5, 1), QTime(14, 3, 22))),
                 u"korvane-diagnostics-20240501-140322.zip"_s);
    }
};

KORVANE_TEST_MAIN(TestSupportBundle)
#include "tst_support_bundle.moc"
