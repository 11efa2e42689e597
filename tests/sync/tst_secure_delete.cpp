/*
 * Checks that secureDeleteDirectory() and wipeFile() overwrite file data with zeros before
 * removing the names, and that data also reachable from outside the folder survives. The proof
 * rests on handles opened before the wipe: on Unix an unlinked file stays readable through an open
 * handle, so a test can see what its data became. init() makes the temp folder to be wiped, the
 * rest of base plays the outside, and cleanup() clears both. Lock makes a path resist the wipe for
 * the two failure tests, which skip when it cannot.
 */
#include "support/external_tools.h"
#include "support/test_environment.h"
#include "sync/secure_delete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Makes missing parent folders first; if that fails, the open fails too and the result is false. A
// short write also gives false.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The marker keeps a failed open apart from an empty file, so a comparison with the expected
// content fails visibly.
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
        // Root bypasses permission bits, so changing them would lock nothing. Without chattr, or
        // where +i is refused, _locked stays false and the caller skips its test.
        if (geteuid() == 0) {
            _chattr = findTool(QStringLiteral("chattr"));
            _locked = !_chattr.isEmpty() && runTool(_chattr, {QStringLiteral("+i"), _path}).exitCode == 0;
        } else {
            // A folder keeps read and execute: its files can still be reached and overwritten, but
            // no entry can be unlinked. A file keeps read alone, so readFile() still works on it
            // while opening it for writing fails.
            const bool isDir = QFileInfo(_path).isDir();
            _locked = QFile::setPermissions(_path, isDir ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                         : QFileDevice::ReadOwner);
        }
    }
    // Must run before cleanup(), or the locked path could not be removed. A local Lock ensures
    // that, even when a failed check returns early. A non-empty _chattr tells which way the path
    // was locked.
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
    // The folder handed to the wipe; its siblings under base count as outside.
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
        // Clears the outside files too: two rows of hardLinkedFiles create out/shared.json, and
        // ::link() fails if the name already exists. This removes base itself as well, hence the
        // mkpath after it.
        QDir(base.path()).removeRecursively();
        QDir().mkpath(base.path());
    }

    void missingDirectoryIsNothingToDo()
    {
        const QString missing = base.filePath(QStringLiteral("never-made"));
        // An empty string means success; a failure comes back as its message.
        QCOMPARE(secureDeleteDirectory(missing), QString());
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Files held open from before the wipe read what was written over their data.
    void nestedFilesAreZeroedThenRemoved()
    {
        // The sizes include nothing to overwrite, a single byte and 3000000 bytes. The dot names
        // are there because a default QDir listing leaves hidden entries out.
        const QList<QPair<QString, int>> files{{QStringLiteral("shops.json"), 5000},
                                               {QStringLiteral("empty.json"), 0},
                                               {QStringLiteral("sub/items.json"), 1},
                                               {QStringLiteral("sub/deeper/.hidden"), 3000000},
                                               {QStringLiteral(".hidden-folder/inner.json"), 64},
                                               {QStringLiteral("data_20240501_140322.zip"), 777}};
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/empty-folder")));
        std::vector<std::unique_ptr<QFile>> held;
        for (const auto &[name, size] : files) {
            const QString path = temp + QLatin1Char('/') + name;
            QVERIFY(writeFile(path, QByteArray(size, 'k')));
            // Opened before the wipe, as afterwards no name leads to the data.
            held.push_back(std::make_unique<QFile>(path));
            QVERIFY(held.back()->open(QIODevice::ReadOnly));
        }

        QCOMPARE(secureDeleteDirectory(temp), QString());
        QVERIFY(!QFileInfo::exists(temp));
        for (std::size_t i = 0; i < held.size(); ++i) {
            QVERIFY(held[i]->seek(0));
            // The length must survive as well: 777 bytes of 'k' have to read back as 777 zero
            // bytes, so truncating instead of overwriting would fail here.
            QVERIFY2(held[i]->readAll() == QByteArray(files[int(i)].second, '\0'),
                     qPrintable(files[int(i)].first));
        }
    }

    // A file with another name shares its data with that name: only a file whose every name is in
    // the folder is zeroed, the others are unlinked and keep their data.
    void hardLinkedFiles_data()
    {
        QTest::addColumn<QStringList>("links"); // besides temp/shared.json: "@temp/..." or "@out/..."
        QTest::addColumn<bool>("zeroed");
        QTest::newRow("linked from outside") << QStringList{QStringLiteral("@out/shared.json")} << false;
        QTest::newRow("linked from two places outside")
            << QStringList{QStringLiteral("@out/a.json"), QStringLiteral("@out/b.json")} << false;
        QTest::newRow("linked from outside and inside")
            << QStringList{QStringLiteral("@temp/sub/again.json"), QStringLiteral("@out/shared.json")}
            << false;
        QTest::newRow("two names, both inside")
            << QStringList{QStringLiteral("@temp/sub/again.json")} << true;
        QTest::newRow("three names, all inside")
            << QStringList{QStringLiteral("@temp/again.json"), QStringLiteral("@temp/sub/deeper/third.json")}
            << true;
    }

    void hardLinkedFiles()
    {
        QFETCH(QStringList, links);
        QFETCH(bool, zeroed);
        const QString out = base.filePath(QStringLiteral("out"));
        const QString shared = temp + QStringLiteral("/shared.json");
        const QByteArray content(70000, 's');
        QVERIFY(writeFile(shared, content));
        QStringList outside;
        for (QString link : links) {
            // Has to be asked before the next line replaces the placeholder with a real path.
            const bool isOutside = link.startsWith(QStringLiteral("@out"));
            link.replace(QStringLiteral("@temp"), temp).replace(QStringLiteral("@out"), out);
            QVERIFY(QDir().mkpath(QFileInfo(link).path()));
            // Gives the existing file a further name for the same data. The :: is needed because
            // the loop variable hides the function.
            QCOMPARE(::link(QFile::encodeName(shared).constData(), QFile::encodeName(link).constData()), 0);
            if (isOutside)
                outside << link;
        }
        QFile held(shared);
        QVERIFY(held.open(QIODevice::ReadOnly));

        QCOMPARE(secureDeleteDirectory(temp), QString());
        QVERIFY(!QFileInfo::exists(temp));
        // With three names all inside, the handle reads 70000 zeros. With one of three outside, it
        // still reads 70000 times 's', although both inside names are gone.
        QCOMPARE(held.readAll(), zeroed ? QByteArray(content.size(), '\0') : content);
        for (const QString &link : outside)
            QCOMPARE(readFile(link), content);
    }

    // One file wiped on its own (the partial archive of a run that failed): the same rule.
    void singleFileWipe_data()
    {
        QTest::addColumn<bool>("linkedFromOutside");
        QTest::newRow("its only name") << false;
        QTest::newRow("linked from outside") << true;
    }

    void singleFileWipe()
    {
        QFETCH(bool, linkedFromOutside);
        const QString file = temp + QStringLiteral("/archive.partial");
        const QString outside = base.filePath(QStringLiteral("mine.zip"));
        QVERIFY(writeFile(file, "payload"));
        if (linkedFromOutside)
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(outside).constData()), 0);
        QFile held(file);
        QVERIFY(held.open(QIODevice::ReadOnly));
        // No result is checked here, so success is judged by the vanished name and by what the
        // held handle reads.
        wipeFile(file);
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(held.readAll(), linkedFromOutside ? QByteArray("payload") : QByteArray(7, '\0'));
        if (linkedFromOutside)
            QCOMPARE(readFile(outside), QByteArray("payload"));
    }

    // Symbolic links this time. Overwriting through file-link.json would spoil keep.txt, and
    // descending into dir-link would spoil inner.txt; both must keep their content while the links
    // go with the folder.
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
        // Taken after the file is written, and held to the end of the test, so the last read
        // happens under the lock.
        const Lock lock(file);
        if (!lock.locked())
            QSKIP("cannot make a file unwritable here (running as root without a working chattr +i)");
        const QString text = secureDeleteDirectory(temp);
        // Just the beginning is compared, since the system's own error text follows it.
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
        // Declared outside the block so that the message outlives the lock, which is released
        // before the message is checked.
        QString text;
        {
            const Lock lock(locked);
            if (!lock.locked())
                QSKIP("cannot make a folder undeletable here (running as root without a working chattr +i)");
            text = secureDeleteDirectory(temp);
            // Overwritten before the removal failed.
            QCOMPARE(readFile(file), QByteArray(6, '\0'));
        }
        // The path reported is the folder passed in, temp, although the entry that resists is
        // temp/locked/items.json.
        QVERIFY2(
            text.startsWith(
                QStringLiteral("FileSystemException: Deletion failed, path = '%1' (OS Error: ").arg(temp)),
            qPrintable(text));
        // The right side is the whole message with an empty system error, so being longer proves
        // that an error text was filled in.
        QVERIFY(text.size() > QStringLiteral("FileSystemException: Deletion failed, path = '%1' (OS Error: )")
                                  .arg(temp)
                                  .size());
    }
};

KORVANE_TEST_MAIN(TestSecureDelete)
#include "tst_secure_delete.moc"
