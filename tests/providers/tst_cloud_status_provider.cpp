/*
 * Checks how the provider mirrors a cloud service's connection state, with a real service talking
 * to an emulator process and with a scripted cloud inside the test. Attaching a service starts a
 * connect that answers later from the event loop, so the tests wait for the change signal instead
 * of reading the state at once. The emulator is shared by the whole class and reset before each
 * test. The scripted cloud needs no network and lets a test set the order in which two pending
 * answers arrive.
 */
#include "app/diagnostics.h"
#include "cloud/cloud_service.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "emulator_process.h"
#include "providers/cloud_status_provider.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A cloud whose answers and their delays the test decides.
class ScriptedCloud : public CloudService {
public:
    // Both results are read after the wait, so changing one while a call is pending still alters
    // its answer. The delays are read as the call starts.
    bool connectResult = true;
    bool testResult = true;
    std::chrono::milliseconds connectDelay{0};
    std::chrono::milliseconds testDelay{0};
    // Counted before the wait, so a call that is still pending is already in the number.
    int connects = 0;
    int tests = 0;

    QCoro::Task<bool> connectToCloud() override
    {
        ++connects;
        co_await wait(connectDelay);
        // The service's own state is set before the result is returned, so the two agree when the
        // awaiting caller goes on.
        setConnected(connectResult);
        co_return connectResult;
    }
    QCoro::Task<bool> testConnection(std::stop_token = {}) override
    {
        ++tests;
        co_await wait(testDelay);
        setConnected(testResult);
        co_return testResult;
    }
    QCoro::Task<> uploadFile(QString, QString, std::stop_token) override { co_return; }
    QCoro::Task<qint64> storedSize(QString) override { co_return 0; }
    QCoro::Task<> verifyStoredCopy(QString, QString) override { co_return; }

private:
    static QCoro::Task<> wait(std::chrono::milliseconds delay)
    {
        // The timer lives in the coroutine's frame and so survives the suspension. Even a delay of
        // 0 goes through the event loop, which keeps an answer from arriving inside the call that
        // asked for it.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await timer;
    }
};

} // namespace

class TestCloudStatusProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorProcess> emulator;
    HttpClient network;

private Q_SLOTS:
    void initTestCase()
    {
        emulator = std::make_unique<EmulatorProcess>();
        QVERIFY(emulator->isRunning());
    }

    // The arrow matters: this resets the emulator itself, while the dot in cleanupTestCase
    // destroys it. With a dot here the next init would go through a null pointer.
    void init() { emulator->reset(); }

    void cleanupTestCase() { emulator.reset(); }

    void startsDisconnected()
    {
        CloudStatusProvider provider;
        QVERIFY(!provider.isConnected());
        // The same value read by property name through the meta-object system, as QML does.
        QVERIFY(!provider.property("isConnected").toBool());
    }

    void testWithoutServiceReturnsFalseSilently()
    {
        CloudStatusProvider provider;
        QSignalSpy notified(&provider, &CloudStatusProvider::isConnectedChanged);
        QVERIFY(!awaited(provider.testConnection()));
        awaited(provider._checkConnection());
        // Both calls have run to their end by now, so a count of 0 means that no signal was sent,
        // not that one is still due.
        QCOMPARE(notified.count(), 0);
        QVERIFY(!provider.isConnected());
    }

    void attachingTheServiceConnectsIt()
    {
        SupabaseCloudService cloud(network, emulator->url(), emulator->anonKey());
        CloudStatusProvider provider;
        QSignalSpy notified(&provider, &CloudStatusProvider::isConnectedChanged);
        provider.setCloudService(&cloud);
        // The check runs on without the caller waiting for it.
        QVERIFY(!provider.isConnected());
        QVERIFY(notified.wait(10'000));
        QCOMPARE(notified.count(), 1);
        QVERIFY(provider.isConnected());
        QVERIFY(cloud.isConnected());
        QCOMPARE(emulator->requests().size(), 1);
        QCOMPARE(emulator->requests().first().path, QStringLiteral("/storage/v1/bucket"));

        // Attaching again (a theme or language change) checks again.
        emulator->setFault(EmulatorFault::answer(
            QStringLiteral("GET"), QStringLiteral("/storage/v1/bucket"), 400,
            QByteArrayLiteral(
                R"({"statusCode":"403","error":"Unauthorized","message":"signature verification failed"})")));
        LogCapture capture;
        provider.setCloudService(&cloud);
        // The spy keeps the signal from the first attach, so the count below is 2. wait() itself
        // returns true on a new signal alone.
        QVERIFY(notified.wait(10'000));
        QCOMPARE(notified.count(), 2);
        QVERIFY(!provider.isConnected());
        QCOMPARE(emulator->requests().size(), 2);
    }

    void everyResultNotifies()
    {
        ScriptedCloud cloud;
        CloudStatusProvider provider;
        QSignalSpy notified(&provider, &CloudStatusProvider::isConnectedChanged);
        provider.setCloudService(&cloud);
        QTRY_COMPARE(notified.count(), 1);
        QVERIFY(provider.isConnected());

        // The same answer again still notifies.
        QVERIFY(awaited(provider.testConnection()));
        QCOMPARE(notified.count(), 2);
        QCOMPARE(cloud.tests, 1);

        cloud.testResult = false;
        QVERIFY(!awaited(provider.testConnection()));
        QCOMPARE(notified.count(), 3);
        QVERIFY(!provider.isConnected());
        // testConnection() asks the service to test and does not connect again; the single connect
        // came from attaching.
        QCOMPARE(cloud.connects, 1);
    }

    void laterAnswerWins()
    {
        ScriptedCloud cloud;
        cloud.connectResult = true;
        // The connect starts first and answers after about 300 ms with true; the test starts
        // second and answers at once with false. The state therefore goes to false at the first
        // signal and to true at the second.
        cloud.connectDelay = 300ms;
        cloud.testResult = false;
        CloudStatusProvider provider;
        QSignalSpy notified(&provider, &CloudStatusProvider::isConnectedChanged);
        provider.setCloudService(&cloud);
        // The test answers first; the slower connect's answer is the one that stays.
        QVERIFY(!awaited(provider.testConnection()));
        QCOMPARE(notified.count(), 1);
        QVERIFY(!provider.isConnected());
        QTRY_COMPARE(notified.count(), 2);
        QVERIFY(provider.isConnected());
    }

    void providerGoneBeforeTheAnswer()
    {
        ScriptedCloud cloud;
        // Long enough for the provider to be destroyed while the connect is still suspended in the
        // cloud's timer.
        cloud.connectDelay = 100ms;
        auto provider = std::make_unique<CloudStatusProvider>();
        provider->setCloudService(&cloud);
        provider.reset();
        // The answer arrives for nobody; nothing may touch the dead provider.
        QTRY_COMPARE(cloud.isConnected(), true);
    }
};

KORVANE_TEST_MAIN(TestCloudStatusProvider)
#include "tst_cloud_status_provider.moc"
