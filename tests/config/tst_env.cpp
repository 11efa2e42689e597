/*
 * Checks the values Env gives at run time against SHA-256 digests and a host name set when the
 * test is built. It then searches this test's own binary and the command-line program for pieces
 * of those values. Comparing digests means that a mismatch prints two hashes and not the value.
 */
#include "config/env.h"
#include "support/test_environment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

class TestEnv : public QObject {
    Q_OBJECT

    static QByteArray sha256(const QString &value)
    {
        return QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex();
    }

    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened gives the same empty array as an empty file; the caller
        // rejects both.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void valuesUnmaskToTheConfiguredOnes()
    {
        QCOMPARE(sha256(Env::supabaseUrl()), QByteArray(KORVANE_TEST_URL_SHA256));
        QCOMPARE(sha256(Env::supabaseAnonKey()), QByteArray(KORVANE_TEST_KEY_SHA256));
        // Later reads give the same values.
        QCOMPARE(sha256(Env::supabaseAnonKey()), QByteArray(KORVANE_TEST_KEY_SHA256));
    }

    void probeHostDefaultsToTheUrlHost()
    {
        const QString configured = QStringLiteral(KORVANE_TEST_PROBE_HOST);
        const QString expected = configured.isEmpty() ? QUrl(Env::supabaseUrl()).host() : configured;
        QVERIFY(!expected.isEmpty());
        QCOMPARE(Env::probeHost(), expected);
    }

    void binariesHoldNoValueInClear_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::newRow("this test") << QCoreApplication::applicationFilePath();
        QTest::newRow("command-line program") << QStringLiteral(KORVANE_TEST_CLI);
    }

    void binariesHoldNoValueInClear()
    {
        QFETCH(QString, binary);
        const QByteArray bytes = fileBytes(binary);
        QVERIFY(!bytes.isEmpty());
        // The search itself works: a literal of this test is found in its own file.
        if (binary == QCoreApplication::applicationFilePath())
            QVERIFY(bytes.contains(QByteArrayLiteral("binariesHoldNoValueInClear")));

        for (const QString &value : {Env::supabaseAnonKey(), Env::supabaseUrl()}) {
            // A value shorter than 12 characters would skip the loop and pass unsearched; 16
            // characters give five runs, at offsets 0 to 4.
            QVERIFY(value.size() >= 16);
            // No 12-character run of the value, in UTF-8 or UTF-16, appears anywhere.
            for (qsizetype at = 0; at + 12 <= value.size(); ++at) {
                const QString run = value.mid(at, 12);
                // UTF-16 takes two bytes per unit, in the byte order of this machine, so 12 units
                // give 24 bytes to look for.
                const QByteArray utf16(reinterpret_cast<const char *>(run.utf16()), run.size() * 2);
                // The message gives the offset and leaves out the run itself.
                QVERIFY2(!bytes.contains(run.toUtf8()),
                         qPrintable(QStringLiteral("found at offset %1").arg(at)));
                QVERIFY2(!bytes.contains(utf16), qPrintable(QStringLiteral("found at offset %1").arg(at)));
            }
        }
    }
};

KORVANE_TEST_MAIN(TestEnv)
#include "tst_env.moc"
