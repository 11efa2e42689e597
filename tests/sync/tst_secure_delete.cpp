#include "support/external_tools.h"
#include "support/test_environment.h"
#include "sync/secure_delete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Makes a path undeletable/unwritable in a way that holds for root too (the immutable attribute),
// or through permission bits for other users; undone by the destructor.
class Lock {
public:
    explicit Lock(const QString &path) : _path(path)
    {
        if (geteuid() == 0) {
            _chattr = findTool(QStringLiteral("chattr"));
            _locked = !_chattr.isEmpty() && runTool(_chattr, {QStringLiteral("+i"), _path}).exitCode == 0;
        } else {
            const bool isDir = QFileInfo(_path).isDir();
            _locked = QFile::setPermissions(_path, isDir ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                         : QFileDevice::ReadOwner);
        }
    }
    ~Lock()
    {
        if (!_locked)
            return;
        if (!_chattr.isEmpty())
            runTool(_chattr, {QStringLiteral("-i"), _path});
        else
            QFile::setPermissions(_path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool locked() const { return _locked; }

private:
    QString _path;
    QString _chattr;
    bool _locked = false;
};

} // namespace

class TestSecureDelete : public QObject {
    Q_OBJECT

    QTemporaryDir base;
    QString temp;

private Q_SLOTS:
    void initTestCase() { QVERIFY(base.isValid()); }
    void init()
    {
        temp = base.filePath(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(temp));
    }
    void cleanup()
    {
        QDir(base.path()).removeRecursively();
        QDir().mkpath(base.path());
    }

    void missingDirectoryIsNothingToDo()
    {
        const QString missing = base.filePath(QStringLiteral("never-made"));
        QCOMPARE(secureDeleteDirectory(missing), QString());
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Hard links outside the directory share the files' data, so they show what was written over them.
    void nestedFilesAreZeroedThenRemoved()
    {
        const QList<QPair<QString, int>> files{{QStringLiteral("shops.json"), 5000},
                                               {QStringLiteral("empty.json"), 0},
                                               {QStringLiteral("sub/items.json"), 1},
                                               {QStringLiteral("sub/deeper/.hidden"), 3000000},
                                               {QStringLiteral(".hidden-folder/inner.json"), 64},
                                               {QStringLiteral("data_20240501_140322.zip"), 777}};
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/empty-folder")));
        const QString links = base.filePath(QStringLiteral("links"));
        QVERIFY(QDir().mkpath(links));
        for (int i = 0; i < files.size(); ++i) {
            const QString path = temp + QLatin1Char('/') + files[i].first;
            QVERIFY(writeFile(path, QByteArray(files[i].second, 'k')));
            const QString link = links + QStringLiteral("/%1").arg(i);
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        }

        QCOMPARE(secureDeleteDirectory(temp), QString());
        QVERIFY(!QFileInfo::exists(temp));
        for (int i = 0; i < files.size(); ++i)
            QVERIFY2(readFile(links + QStringLiteral("/%1").arg(i)) == QByteArray(files[i].second, '\0'),
                     qPrintable(files[i].first));
    }

    void linksAreRemovedNotFollowed()
    {
        const QString outsideFile = base.filePath(QStringLiteral("keep.txt"));
        const QString outsideDir = base.filePath(QStringLiteral("keep-dir"));
        QVERIFY(writeFile(outsideFile, "keep"));
        QVERIFY(writeFile(outsideDir + QStringLiteral("/inner.txt"), "inner"));
        QVERIFY(writeFile(temp + QStringLiteral("/plain.json"), "plain"));
        QVERIFY(QFile::link(outsideFile, temp + QStringLiteral("/file-link.json")));
        QVERIFY(QFile::link(outsideDir, temp + QStringLiteral("/dir-link")));

        QCOMPARE(secureDeleteDirectory(temp), QString());
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(readFile(outsideFile), QByteArray("keep"));
        QCOMPARE(readFile(outsideDir + QStringLiteral("/inner.txt")), QByteArray("inner"));
    }

    void fileThatCannotBeWrittenStopsTheWipe()
    {
        const QString file = temp + QStringLiteral("/shops.json");
        QVERIFY(writeFile(file, "secret"));
        const Lock lock(file);
        if (!lock.locked())
            QSKIP("cannot make a file unwritable here (running as root without a working chattr +i)");
        const QString text = secureDeleteDirectory(temp);
        QVERIFY2(
            text.startsWith(
                QStringLiteral("FileSystemException: Cannot open file, path = '%1' (OS Error: ").arg(file)),
            qPrintable(text));
        // The wipe stopped: the directory and the unwritable file are still there.
        QVERIFY(QFileInfo::exists(temp));
        QCOMPARE(readFile(file), QByteArray("secret"));
    }

    void directoryThatCannotBeRemovedIsReported()
    {
        const QString locked = temp + QStringLiteral("/locked");
        const QString file = locked + QStringLiteral("/items.json");
        QVERIFY(writeFile(file, "secret"));
        QString text;
        {
            const Lock lock(locked);
            if (!lock.locked())
                QSKIP("cannot make a folder undeletable here (running as root without a working chattr +i)");
            text = secureDeleteDirectory(temp);
            // Overwritten before the removal failed.
            QCOMPARE(readFile(file), QByteArray(6, '\0'));
        }
        QVERIFY2(
            text.startsWith(
                QStringLiteral("FileSystemException: Deletion failed, path = '%1' (OS Error: ").arg(temp)),
            qPrintable(text));
        QVERIFY(text.size() > QStringLiteral("FileSystemException: Deletion failed, path = '%1' (OS Error: )")
                                  .arg(temp)
                                  .size());
    }
};

KORVANE_TEST_MAIN(TestSecureDelete)
#include "tst_secure_delete.moc"
