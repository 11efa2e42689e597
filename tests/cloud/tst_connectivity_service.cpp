/*
 * Checks how ConnectivityService decides whether there is an internet connection: it first asks a
 * reachability source, and unless that reports Disconnected it looks up a probe host. The tests
 * put their own source in place of the platform's, choose a host that does or does not resolve,
 * and wait for the asynchronous answer with awaited(). A LogCapture made before the service shows
 * the side effect: a failed lookup leaves one warning, while a success or a skipped lookup leaves
 * no record.
 */
#include "app/diagnostics.h"
#include "cloud/connectivity_service.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <optional>

using Reachability = QNetworkInformation::Reachability;

class TestConnectivityService : public QObject {
    Q_OBJECT

    static ConnectivityService::ReachabilitySource fixed(std::optional<Reachability> value,
                                                         int *asked = nullptr)
    {
        // The value is copied into the source, but `asked` stays a pointer, so the counter must
        // live as long as the service can call the source.
        return [value, asked] {
            if (asked)
                ++*asked;
            return value;
        };
    }

private Q_SLOTS:
    void literalAddressResolves_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<std::optional<Reachability>>("reachability");
        // An empty optional stands for a platform without a reachability backend. It must not
        // count as offline: the lookup still decides, as it does for Unknown and Local below.
        QTest::newRow("IPv4, no backend") << QStringLiteral("127.0.0.1") << std::optional<Reachability>();
        QTest::newRow("IPv6, no backend") << QStringLiteral("::1") << std::optional<Reachability>();
        QTest::newRow("IPv4, online") << QStringLiteral("127.0.0.1") << std::optional(Reachability::Online);
        QTest::newRow("IPv4, unknown") << QStringLiteral("127.0.0.1") << std::optional(Reachability::Unknown);
        QTest::newRow("IPv4, local only")
            << QStringLiteral("127.0.0.1") << std::optional(Reachability::Local);
    }

    void literalAddressResolves()
    {
        QFETCH(QString, host);
        QFETCH(std::optional<Reachability>, reachability);
        LogCapture capture;
        ConnectivityService connectivity(host);
        connectivity.setReachabilitySource(fixed(reachability));
        QVERIFY(awaited(connectivity.hasInternetConnection()));
        QCOMPARE(capture.records().size(), 0);
    }

    void platformSourceWithLoopback()
    {
        // Uses the machine's real source, so the outcome depends on where the test runs; a
        // disconnected machine would rightly answer false and prove nothing about the loopback
        // lookup.
        if (ConnectivityService::platformReachability() == Reachability::Disconnected)
            QSKIP("This machine reports no network at all");
        LogCapture capture;
        ConnectivityService connectivity(QStringLiteral("127.0.0.1"));
        QVERIFY(awaited(connectivity.hasInternetConnection()));
        QCOMPARE(capture.records().size(), 0);
    }

    void noNetworkSkipsTheLookup()
    {
        // A name that cannot resolve: a lookup would leave a warning behind.
        LogCapture capture;
        // The .invalid domain is reserved and never resolves, so the absence of a warning tells a
        // skipped lookup apart from a failed one.
        ConnectivityService connectivity(QStringLiteral("nonexistent.invalid"));
        connectivity.setReachabilitySource(fixed(Reachability::Disconnected));
        QVERIFY(!awaited(connectivity.hasInternetConnection()));
        QCOMPARE(capture.records().size(), 0);
    }

    void unresolvableNameWarnsOnce_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("reserved name") << QStringLiteral("nonexistent.invalid");
        // An empty host must fail like an unknown one, with a warning and a false answer, and not
        // pass as nothing to check.
        QTest::newRow("no name") << QString();
    }

    void unresolvableNameWarnsOnce()
    {
        QFETCH(QString, host);
        LogCapture capture;
        ConnectivityService connectivity(host);
        connectivity.setReachabilitySource(fixed(Reachability::Online));
        QVERIFY(!awaited(connectivity.hasInternetConnection()));
        QCOMPARE(capture.records().size(), 1);
        QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Internet connectivity check failed: ")), 1);
        // The resolver's own text follows the prefix.
        QVERIFY(capture.records().first().second.size() >
                QStringLiteral("Internet connectivity check failed: ").size());
    }

    void everyCallAsksAgain()
    {
        int asked = 0;
        LogCapture capture;
        ConnectivityService connectivity(QStringLiteral("127.0.0.1"));
        connectivity.setReachabilitySource(fixed(Reachability::Online, &asked));
        QVERIFY(awaited(connectivity.hasInternetConnection()));
        connectivity.setReachabilitySource(fixed(Reachability::Disconnected, &asked));
        QVERIFY(!awaited(connectivity.hasInternetConnection()));
        QVERIFY(!awaited(connectivity.hasInternetConnection()));
        // One call under Online and two under Disconnected: had the service remembered an answer,
        // the count would be lower.
        QCOMPARE(asked, 3);
        connectivity.setReachabilitySource(fixed(Reachability::Online, &asked));
        connectivity.setProbeHost(QStringLiteral("nonexistent.invalid"));
        QVERIFY(!awaited(connectivity.hasInternetConnection()));
        // The Disconnected answers skipped the lookup and logged nothing, so the single record
        // comes from the last call, which also proves that the new probe host took effect.
        QCOMPARE(capture.records().size(), 1);
    }
};

KORVANE_TEST_MAIN(TestConnectivityService)
#include "tst_connectivity_service.moc"
