/*
 * Checks how RunFolder guards a program folder: the lock file temp.lock, which keeps a second run
 * out, and the folder temp, which holds a run's files until they are wiped. Each test works in
 * temporary folders of its own, so no state passes between them. The lock tests first put
 * something at the lock's path and then either take the lock or collect the refusal through a
 * helper that turns the exception into a value. The folder tests prepare temp in some state, call
 * RunFolder, and look at the disk to see what was changed and what was left alone.
 */
#include "app/korvane_error.h"
#include "support/test_environment.h"
#include "sync/run_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

class TestRunFolder : public QObject {
    Q_OBJECT

    static void writeLockFile(const QString &path, const QByteArray &content, int secondsOld)
    {
        // A failed check returns from this helper only: the test is marked as failed, but its
        // caller runs on.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        QVERIFY(file.flush()); // before the time is set, which a later write would change
        // The modification time stands for the lock's age, the one thing that differs between the
        // two empty rows of lockFile_data.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsOld),
                                 QFileDevice::FileModificationTime));
    }

    // The refusal's text, and whether it said another run holds the lock.
    static std::pair<QString, bool> refusal(const QString &folder)
    {
        RunFolder run(folder);
        try {
            run.lock();
        } catch (const RunFolder::Busy &busy) {
            // Busy has its own handler ahead of the general one, so the flag tells a lock held by
            // another run from every other refusal.
            return {busy.text(), true};
        } catch (const KorvaneError &error) {
            return {error.text(), false};
        }
        // The lock was granted: no text and false, so a caller that expects a refusal fails on
        // either part.
        return {};
    }

private Q_SLOTS:
    // A lock left by a process that crashed or lost power is taken over; one that a live process
    // holds, or one being created at this moment, is not.
    void lockFile_data()
    {
        // Unreadable content is taken over once it is 60 seconds old. The row with an owner is 0
        // seconds old and taken all the same: it names this host and a process number above the
        // highest Linux gives out, so the owner can be seen to be gone without waiting.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("secondsOld");
        QTest::addColumn<bool>("taken");
        QTest::newRow("empty") << QByteArray() << 60 << true;
        QTest::newRow("garbage") << QByteArray("\x01\xff not a lock \n\n\n") << 60 << true;
        QTest::newRow("a number only") << QByteArray("12") << 60 << true;
        // A process that has ended; written the way Qt writes a lock.
        QTest::newRow("owner gone") << QByteArray("2147483646\nkorvane-sync\n") +
                                           QSysInfo::machineHostName().toUtf8() + '\n'
                                    << 0 << true;
        // The same content as the first row, but new. A process creates its lock file before it
        // has written its details, so a fresh empty file may belong to a run that is just
        // starting.
        QTest::newRow("empty, being created") << QByteArray() << 0 << false;
    }

    void lockFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, secondsOld);
        QFETCH(bool, taken);
        QTemporaryDir folder;
        const QString lockPath = folder.filePath(QStringLiteral("temp.lock"));
        writeLockFile(lockPath, content, secondsOld);
        if (!taken) {
            QCOMPARE(refusal(folder.path()),
                     std::make_pair(QStringLiteral("Exception: Another Korvane Cloud Sync process is "
                                                   "synchronizing or exporting right now"),
                                    true));
            // A refused run must not delete the file, or the next one would find the way free.
            QVERIFY(QFile::exists(lockPath));
            return;
        }
        RunFolder run(folder.path());
        run.lock();
        QVERIFY(run.isLocked());
        // The probe never locks; it only reads the details in the file. They show that the old
        // content was replaced by this process's own and not merely tolerated.
        QLockFile probe(lockPath);
        qint64 pid = 0;
        QString host;
        QString application;
        QVERIFY(probe.getLockInfo(&pid, &host, &application));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        // And it is this run's now: a second taker is refused.
        QVERIFY(refusal(folder.path()).second);
    }

    void lockHeldByALiveOwnerIsRespected()
    {
        QTemporaryDir folder;
        const QString lockPath = folder.filePath(QStringLiteral("temp.lock"));
        QLockFile holder(lockPath);
        // A timeout of 0 tries once without waiting. The holder is this test process, so the owner
        // named in the file is certainly alive.
        QVERIFY(holder.tryLock(0));
        // Old enough that only its holder keeps it.
        QFile file(lockPath);
        // ReadWrite keeps the content; WriteOnly alone would truncate the file and erase the
        // holder's details before the refusal is tested.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(refusal(folder.path()).second);
        QVERIFY(holder.isLocked());
        QVERIFY(QFile::exists(lockPath));
        // Once the holder lets go, the same folder can be locked, so nothing but the holder caused
        // the refusal.
        holder.unlock();
        RunFolder run(folder.path());
        run.lock();
        QVERIFY(run.isLocked());
    }

    // Something other than a lock file where the lock goes is no other run: the refusal says what
    // it is and where, and it is left as it is.
    void somethingInTheWayOfTheLock_data()
    {
        // `kind` selects what the test builds at the lock's path, and `named` is the phrase
        // expected in the message. Empty or full, a folder is named alike, and so is a link with
        // or without a target. Qt Test stores the plain literals as QString, which fits the
        // columns.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("named");
        QTest::newRow("a folder") << "folder"
                                  << "a folder";
        QTest::newRow("a folder with files") << "full folder"
                                             << "a folder";
        QTest::newRow("a link to a file") << "link"
                                          << "a link";
        QTest::newRow("a link to nothing") << "dangling link"
                                           << "a link";
        QTest::newRow("a FIFO") << "fifo"
                                << "a special file";
    }

    void somethingInTheWayOfTheLock()
    {
        QFETCH(QString, kind);
        QFETCH(QString, named);
        QTemporaryDir folder;
        const QString lockPath = folder.filePath(QStringLiteral("temp.lock"));
        const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
        // Serves as the link's target and as the source of the file inside the full folder. Its
        // content is read back at the end, so a write through the link would show.
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("keep");
        other.close();
        if (kind == u"folder" || kind == u"full folder")
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("temp.lock")));
        // Needs the folder made just above. With a file in it, the folder cannot go by a plain
        // rmdir, only by a recursive removal.
        if (kind == u"full folder")
            QVERIFY(QFile::copy(elsewhere, lockPath + QStringLiteral("/inner")));
        if (kind == u"link")
            QVERIFY(QFile::link(elsewhere, lockPath));
        if (kind == u"dangling link")
            QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone")), lockPath));
        // Opening a FIFO for reading normally blocks until a writer comes, so code that opened
        // this path without looking first could hang here.
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
        const QFileInfo before(lockPath);

        const auto [text, busy] = refusal(folder.path());
        QVERIFY(!busy);
        QCOMPARE(text,
                 QStringLiteral("Exception: Cannot lock the temporary folder: %1 is %2, not a lock file; "
                                "remove it")
                     .arg(lockPath, named));
        const QFileInfo after(lockPath);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        // exists() follows links and is false for the dangling one, so the link itself has to be
        // asked for as well.
        QVERIFY(after.exists() || after.isSymLink());
        QFile kept(elsewhere);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    void folderIsOwnerOnly()
    {
        QTemporaryDir program;
        // One left open to others (by an older version, or by hand) is closed again.
        QVERIFY(QDir(program.path()).mkdir(QStringLiteral("temp")));
        QVERIFY(QFile::setPermissions(program.filePath(QStringLiteral("temp")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther));
        const RunFolder run(program.path());
        // The first round finds the folder open to others; the second finds none, because the
        // first removed it. Both go through the same object, so folder() has to look at the disk
        // on each call and cannot rely on an earlier result.
        for (int round = 0; round < 2; ++round) {
            const QString temp = run.folder();
            QCOMPARE(temp, program.filePath(QStringLiteral("temp")));
            // On Unix, Qt also reports what the current user may do, in the User flags. With those
            // masked out, the owner, group and other bits remain, and they must equal mode 0700.
            QCOMPARE(QFileInfo(temp).permissions() &
                         ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY(QDir(temp).removeRecursively());
        }
    }

    // A link would send the plain-text table files to wherever it points; the wipe leaves it too.
    void folderThatIsALinkIsRefused()
    {
        QTemporaryDir program;
        QTemporaryDir elsewhere;
        QFile kept(elsewhere.filePath(QStringLiteral("kept.json")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("keep");
        kept.close();
        QVERIFY(QFile::link(elsewhere.path(), program.filePath(QStringLiteral("temp"))));
        const RunFolder run(program.path());
        try {
            run.folder();
            // QFAIL returns from the test and throws nothing, so the handler below cannot swallow
            // it.
            QFAIL("a linked temporary folder was used");
        } catch (const KorvaneError &error) {
            QVERIFY2(error.text().contains(QStringLiteral("is a link to another place")),
                     qPrintable(error.text()));
        }
        // Unlike folder(), wipe() does not throw here: it returns the text of what went wrong.
        QVERIFY2(run.wipe().contains(QStringLiteral("is a link to another place")), qPrintable(run.wipe()));
        // The listing must hold the one file and nothing more: a refused folder() has put nothing
        // behind the link, and wipe() has removed nothing there.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("kept.json")});
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        QVERIFY(QFileInfo(program.filePath(QStringLiteral("temp"))).isSymLink());
    }

    // The finished archive takes its name in the folder, over a file of that name; the wipe then
    // leaves nothing.
    void partialArchiveIsNamedThenWiped()
    {
        QTemporaryDir program;
        const RunFolder run(program.path());
        // The test never creates temp itself; the calls to partialArchive() and folder() must have
        // done so before the file is opened for writing.
        QFile partial(run.partialArchive());
        QVERIFY(QFileInfo(run.partialArchive()).absolutePath() == run.folder());
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("archive");
        partial.close();
        // Takes the final name in advance with other content. QFile::rename refuses a target that
        // exists, so the naming has to replace the file in some other way.
        QFile earlier(run.folder() + QStringLiteral("/data_20240501_140322.zip"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run's");
        earlier.close();

        const QString named = run.namePartialArchive(QStringLiteral("data_20240501_140322.zip"));
        QCOMPARE(named, earlier.fileName());
        // The archive was moved, not copied: its old name is gone and its content is found under
        // the new one.
        QVERIFY(!QFile::exists(run.partialArchive()));
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("archive"));
        earlier.close();

        QCOMPARE(run.wipe(), QString());
        QVERIFY(!QFileInfo::exists(program.filePath(QStringLiteral("temp"))));
        // With the folder already gone, a second wipe still reports no problem, so it can be
        // repeated.
        QCOMPARE(run.wipe(), QString());
    }
};

KORVANE_TEST_MAIN(TestRunFolder)
#include "tst_run_folder.moc"
