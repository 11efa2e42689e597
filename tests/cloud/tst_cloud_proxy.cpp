/*
 * Sends uploads and connection checks to a storage emulator under different proxy variables and
 * reads tinyproxy's log to see which requests took the detour. The proxy and the emulator start
 * once for the whole run, while the emulator is reset before each row. A test sets the
 * environment, builds a service on the shared HTTP client, and compares the log before and after
 * the calls it is about. The log keeps growing through the run, so only the lines added in between
 * count.
 */
#include "app/korvane_error.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "emulator_process.h"
#include "support/await.h"
#include "support/external_tools.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

// Uploads through a real HTTP proxy (Debian's tinyproxy, started by the test on a free port
// with its own configuration): the environment names it, the proxy's log shows each request.
class TestCloudProxy : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Declared after the folder and so destroyed before it: the process is gone before the
    // directory with its configuration and log is removed.
    QProcess proxy;
    quint16 proxyPort = 0;
    std::unique_ptr<EmulatorProcess> emulator;
    std::unique_ptr<LogCapture> capture;
    // One client serves every row, so a changed environment has to take effect on a client that
    // already exists.
    HttpClient http;

    // Reads the whole log afresh on each call. A log that cannot be opened gives an empty string,
    // which proxied() turns into an empty list.
    QString proxyLog() const
    {
        QFile log(folder.filePath(QStringLiteral("tinyproxy.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // The requests the proxy passed on, as "METHOD URL".
    QStringList proxied() const
    {
        QStringList requests;
        for (const QString &line : proxyLog().split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(QLatin1String("]: Request (file descriptor "));
            if (at < 0)
                continue;
            const QString request = line.mid(line.indexOf(QLatin1String("): "), at) + 3);
            requests << request.left(request.lastIndexOf(QLatin1String(" HTTP/")));
        }
        return requests;
    }

    // Fills a file with random bytes, so that pieces stored twice or in the wrong order would show
    // in a byte comparison. Returns the full path, or an empty string if the file could not be
    // opened or written.
    QString writeFile(const QString &name, qsizetype size)
    {
        // Rounds up to whole 32-bit words, as the generator fills words: 5 bytes take 2 words, and
        // only the first 5 of their 8 bytes are used.
        QList<quint32> words((size + 3) / 4);
        QRandomGenerator::global()->fillRange(words.data(), words.size());
        const QByteArray content(reinterpret_cast<const char *>(words.constData()), size);
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
            return {};
        return file.fileName();
    }

    // Turns a KorvaneError into its text, so that the test can report it; nullopt means both steps
    // passed. The strings are taken by value because the coroutine may outlive the caller's
    // arguments, while the service is a reference and must live until the task ends.
    static QCoro::Task<std::optional<QString>> upload(SupabaseCloudService &cloud, QString path,
                                                      QString object)
    {
        try {
            co_await cloud.uploadFile(path, object);
            co_await cloud.verifyStoredCopy(object, path);
        } catch (const KorvaneError &error) {
            co_return error.text();
        }
        co_return std::nullopt;
    }

    // Clears every spelling first, so that neither the machine's own settings nor an earlier row
    // leak in. An empty list therefore just removes all proxy settings. The change holds for the
    // whole process.
    static void useEnvironment(const QList<QPair<const char *, QByteArray>> &variables)
    {
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        for (const auto &[name, value] : variables)
            qputenv(name, value);
    }

    QByteArray proxyAddress() const { return "http://127.0.0.1:" + QByteArray::number(proxyPort); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        const QString tinyproxy = findTool(QStringLiteral("tinyproxy"));
        QVERIFY2(!tinyproxy.isEmpty(), "tinyproxy is not installed (Debian package tinyproxy-bin)");
        // A port the system picks, then handed to the proxy; tried again should another take it.
        for (int attempt = 0; attempt < 5 && proxy.state() != QProcess::Running; ++attempt) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            proxyPort = probe.serverPort();
            // The port must be free again before the proxy tries to bind it.
            probe.close();
            QFile config(folder.filePath(QStringLiteral("tinyproxy.conf")));
            QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // proxied() depends on the request lines in this log, so the log level must keep them.
            config.write(
                QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 120\nLogFile \"%2\"\nLogLevel Connect\n"
                               "MaxClients 20\nAllow 127.0.0.1\n")
                    .arg(proxyPort)
                    .arg(folder.filePath(QStringLiteral("tinyproxy.log")))
                    .toUtf8());
            // Closing flushes the buffered text; the proxy must not start on a half-written
            // configuration.
            config.close();
            // The -d option keeps tinyproxy in the foreground, so the QProcess state is that of
            // the proxy itself and not of a parent that has already ended.
            proxy.start(tinyproxy, {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
            QVERIFY(proxy.waitForStarted(10'000));
            // Listening once a connection is taken; a proxy that could not bind has ended.
            QElapsedTimer waited;
            waited.start();
            bool listening = false;
            while (!listening && proxy.state() == QProcess::Running && waited.elapsed() < 10'000) {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, proxyPort);
                listening = socket.waitForConnected(500);
                if (!listening)
                    QThread::msleep(50);
            }
            // A proxy that runs but never listened must be ended here, or the loop condition would
            // take it for a success.
            if (!listening && proxy.state() == QProcess::Running) {
                proxy.kill();
                proxy.waitForFinished();
            }
        }
        QCOMPARE(proxy.state(), QProcess::Running);
        emulator = std::make_unique<EmulatorProcess>();
        QVERIFY(emulator->isRunning());
        capture = std::make_unique<LogCapture>();
    }

    void cleanupTestCase()
    {
        useEnvironment({});
        emulator.reset();
        capture.reset();
        proxy.terminate();
        if (!proxy.waitForFinished(5'000))
            proxy.kill();
    }

    // environmentDecides() expects exactly one request at the emulator, so each row has to start
    // from an empty record.
    void init() { emulator->reset(); }

    void uploadsGoThroughTheProxy_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("methods"); // of the upload's requests, in order
        QTest::newRow("standard upload")
            << qint64(300'000) << QStringLiteral("HEAD POST GET").split(QLatin1Char(' '));
        // Three PATCH requests cover the 13 MiB, as pieces of 6 MiB would: 6 + 6 + 1.
        QTest::newRow("resumable upload")
            << qint64(13 * 1024 * 1024)
            << QStringLiteral("HEAD POST PATCH PATCH PATCH GET").split(QLatin1Char(' '));
    }

    void uploadsGoThroughTheProxy()
    {
        QFETCH(qint64, size);
        QFETCH(QStringList, methods);
        useEnvironment({{"http_proxy", proxyAddress()}});
        SupabaseCloudService cloud(http, emulator->url(), emulator->anonKey());
        QVERIFY(awaited(cloud.connectToCloud()));
        // Taken after the connection check, so that its GET is the last entry here and is not
        // counted among the upload's requests.
        const QStringList before = proxied();
        const QString object = QStringLiteral("korvane_data_proxy_%1").arg(size);
        const QString path = writeFile(QStringLiteral("data.zip"), size);
        const std::optional<QString> error = awaited(upload(cloud, path, object));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(emulator->objectBytes(object) == file.readAll());
        const QStringList passed = proxied().mid(before.size());
        // Comparing the sizes first ends the test on a mismatch, which keeps passed[i] in range
        // below.
        QCOMPARE(passed.size(), methods.size());
        const QString origin = emulator->url();
        for (qsizetype i = 0; i < methods.size(); ++i) {
            QVERIFY2(
                passed[i].startsWith(methods[i] + QLatin1Char(' ') + origin + QStringLiteral("/storage/v1/")),
                qPrintable(passed[i]));
        }
        // The connection check went through the proxy too.
        QVERIFY(
            before.last().startsWith(QStringLiteral("GET ") + origin + QStringLiteral("/storage/v1/bucket")));
    }

    void environmentDecides_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("http_proxy") << QByteArray("http_proxy") << QByteArray() << true;
        QTest::newRow("all_proxy") << QByteArray("all_proxy") << QByteArray() << true;
        // The emulator is reached over plain http, so a proxy meant for https must be left out.
        QTest::newRow("https_proxy, for https only") << QByteArray("https_proxy") << QByteArray() << false;
        // Unlike curl, which reads this variable only in lower case, the program is expected to
        // accept both spellings.
        QTest::newRow("upper-case HTTP_PROXY") << QByteArray("HTTP_PROXY") << QByteArray() << true;
        QTest::newRow("upper-case HTTP_PROXY, no_proxy names the host")
            << QByteArray("HTTP_PROXY") << QByteArray("localhost,127.0.0.1") << false;
        QTest::newRow("no_proxy names the host")
            << QByteArray("http_proxy") << QByteArray("127.0.0.1") << false;
        QTest::newRow("no_proxy names another host")
            << QByteArray("http_proxy") << QByteArray("example.org") << true;
        QTest::newRow("no_proxy everything") << QByteArray("http_proxy") << QByteArray("*") << false;
    }

    void environmentDecides()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, proxied);
        // The list holds a bare pointer into the fetched name, which stays valid because that
        // variable lives to the end of the test.
        QList<QPair<const char *, QByteArray>> environment{{variable.constData(), proxyAddress()}};
        if (!noProxy.isEmpty())
            environment.append({"no_proxy", noProxy});
        useEnvironment(environment);
        SupabaseCloudService cloud(http, emulator->url(), emulator->anonKey());
        // The fetched flag hides the method of the same name, hence the explicit this.
        const qsizetype before = this->proxied().size();
        QVERIFY(awaited(cloud.connectToCloud()));
        QCOMPARE(this->proxied().size() - before, proxied ? 1 : 0);
        // Holds for both outcomes: where the proxy saw nothing, this shows that the request went
        // straight to the emulator and was not simply lost.
        QCOMPARE(emulator->requests().size(), 1);
        useEnvironment({});
    }
};

KORVANE_TEST_MAIN(TestCloudProxy)
#include "tst_cloud_proxy.moc"
