/*
 * Exercises lockTempFolder and ensureTempFolder on real files in throwaway directories. The lock
 * tests plant a temp.lock, or hold one through a second QLockFile, and see whether lockTempFolder
 * takes it over or throws KorvaneError. The folder tests plant an entry named temp, either a
 * directory open to others or a link, and check what ensureTempFolder makes of it. Both functions
 * refuse by exception, so the tests turn that into text or catch it in place.
 */
#include "app/korvane_error.h"
#include "support/test_environment.h"
#include "sync/temp_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestTempFolder : public QObject {
    Q_OBJECT

    static void writeLockFile(const QString &path, const QByteArray &content, int secondsOld)
    {
        // Closed by its destructor on return, so callers find a finished file. A failed QVERIFY
        // here leaves only this helper: the failure is recorded, but the calling test goes on.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        QVERIFY(file.flush()); // before the time is set, which a later write would change
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsOld),
                                 QFileDevice::FileModificationTime));
    }

    // Gives the error text when the lock is refused and an empty string when it is granted. A
    // granted lock is a temporary that is destroyed, and so released, at the end of the statement;
    // asking does not keep the folder locked.
    static QString refusal(const QString &folder)
    {
        try {
            lockTempFolder(folder);
        } catch (const KorvaneError &error) {
            return error.text();
        }
        return {};
    }

private Q_SLOTS:
    // A lock left by a process that crashed or lost power is taken over; one that a live process
    // holds, or one being created at this moment, is not.
    void lockFile_data()
    {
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
        // Same content as the first row; only the age differs, 0 seconds against 60, and that
        // alone turns takeover into refusal. The row above is 0 seconds old too yet is taken,
        // since it names an owner that can be checked.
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
                     QStringLiteral("Exception: Another Korvane Cloud Sync process is synchronizing or "
                                    "exporting right now"));
            QVERIFY(QFile::exists(lockPath));
            return;
        }
        // Kept until the end of the test, because destroying it would unlock the folder and the
        // second attempt below would succeed.
        std::unique_ptr<QLockFile> lock = lockTempFolder(folder.path());
        QVERIFY(lock && lock->isLocked());
        qint64 pid = 0;
        QString host;
        QString application;
        QVERIFY(lock->getLockInfo(&pid, &host, &application));
        // getLockInfo reads the file, so this process's id shows that the planted content, such as
        // "12", was replaced.
        QCOMPARE(pid, QCoreApplication::applicationPid());
        // And it is this process's now: a second taker is refused.
        QVERIFY(refusal(folder.path()).contains(QStringLiteral("Another Korvane Cloud Sync process")));
    }

    void lockHeldByALiveOwnerIsRespected()
    {
        QTemporaryDir folder;
        const QString lockPath = folder.filePath(QStringLiteral("temp.lock"));
        QLockFile holder(lockPath);
        QVERIFY(holder.tryLock(0));
        // Old enough that only its holder keeps it.
        QFile file(lockPath);
        // ReadWrite keeps the content; WriteOnly alone would truncate the file and wipe the
        // owner's details written by tryLock.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(refusal(folder.path()).contains(QStringLiteral("Another Korvane Cloud Sync process")));
        QVERIFY(holder.isLocked());
        QVERIFY(QFile::exists(lockPath));
        holder.unlock();
        QVERIFY(lockTempFolder(folder.path()));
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
        // Round one meets the existing folder with its loose permissions; the removal at the end
        // lets round two check a folder that ensureTempFolder has to create.
        for (int round = 0; round < 2; ++round) {
            const QString temp = ensureTempFolder(program.path());
            QCOMPARE(temp, program.filePath(QStringLiteral("temp")));
            // The User flags stand for whoever runs the test and can repeat the owner's, so they
            // are masked out. A group or other bit still set would make the comparison fail.
            QCOMPARE(QFileInfo(temp).permissions() &
                         ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY(QDir(temp).removeRecursively());
        }
    }

    // A link would send the plain-text table files to wherever it points.
    void folderThatIsALinkIsRefused()
    {
        QTemporaryDir program;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), program.filePath(QStringLiteral("temp"))));
        try {
            ensureTempFolder(program.path());
            QFAIL("a linked temporary folder was used");
        } catch (const KorvaneError &error) {
            QVERIFY2(error.text().contains(QStringLiteral("is a link to another place")),
                     qPrintable(error.text()));
        }
        // Nothing was written through the link, and the link itself was not replaced by a folder.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(QFileInfo(program.filePath(QStringLiteral("temp"))).isSymLink());
    }
};

KORVANE_TEST_MAIN(TestTempFolder)
#include "tst_temp_folder.moc"
