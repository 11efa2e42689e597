// Notifications through org.freedesktop.Notifications, on a D-Bus session of the test's own with
// a notification service that writes down every call: what the program sends, how a service
// that reads markup gets its text, and what happens when there is no service.

#include "platform/desktop_notifier.h"
#include "support/notification_service.h"
#include "support/test_environment.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

class TestDesktopNotifier : public QObject {
    Q_OBJECT

    TestSessionBus bus;

private Q_SLOTS:
    void initTestCase()
    {
        if (!bus.isRunning())
            KORVANE_SKIP_WITHOUT_TOOL("dbus-daemon (package dbus-daemon) could not start a session bus");
    }

    void notifiesThroughTheDesktopService()
    {
        NotificationRecorder service(bus);
        QVERIFY(service.isRegistered());
        DesktopNotifier notifier;
        QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
        notifier.notify({u"Automatic sync failed"_s, u"No internet connection available"_s,
                         DesktopNotifier::Urgency::Critical});
        QTRY_COMPARE(service.calls.size(), 1);
        const NotificationRecorder::Call first = service.calls.first();
        QCOMPARE(first.appName, u"Korvane Cloud Sync"_s);
        QCOMPARE(first.appIcon, u"korvane-cloud-sync"_s);
        QCOMPARE(first.summary, u"Automatic sync failed"_s);
        QCOMPARE(first.body, u"No internet connection available"_s);
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.actions, QStringList());
        QCOMPARE(first.expireTimeout, -1);
        QCOMPARE(first.hints.value(u"desktop-entry"_s).toString(), u"korvane-cloud-sync"_s);
        QCOMPARE(first.hints.value(u"urgency"_s).metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(first.hints.value(u"urgency"_s).value<uchar>(), uchar(2));
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().first().toUInt(), first.id);

        // The next one takes the place of the first in the desktop's list.
        notifier.notify(
            {u"Sync works again"_s, u"The phone has today's data."_s, DesktopNotifier::Urgency::Normal});
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls.at(1).replacesId, first.id);
        QCOMPARE(service.calls.at(1).hints.value(u"urgency"_s).value<uchar>(), uchar(1));
        // What the service can do is asked once.
        QCOMPARE(service.capabilityQueries, 1);
    }

    // A reason carries paths and server texts: a service that reads markup must show them, not
    // follow them (an <img> or <a> there would be fetched or linked).
    void bodyIsTextWhateverTheServiceReads_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QStringList markup{u"body"_s, u"body-markup"_s};
        QTest::newRow("markup") << markup << u"Cannot read &lt;img src=&quot;x&quot;/&gt; &amp; more"_s;
        QTest::newRow("plain") << QStringList{u"body"_s} << u"Cannot read <img src=\"x\"/> & more"_s;
    }

    void bodyIsTextWhateverTheServiceReads()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        NotificationRecorder service(bus, capabilities);
        QVERIFY(service.isRegistered());
        DesktopNotifier notifier;
        notifier.notify({u"Automatic sync failed"_s, u"Cannot read <img src=\"x\"/> & more"_s});
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls.first().body, body);
    }

    // No notification service on the session: the fallback (the tray's balloon) shows it.
    void withoutAServiceTheFallbackShowsIt()
    {
        DesktopNotifier notifier;
        QList<DesktopNotifier::Notification> shown;
        notifier.setFallback(
            [&shown](const DesktopNotifier::Notification &notification) { shown << notification; });
        QSignalSpy undelivered(&notifier, &DesktopNotifier::undelivered);
        notifier.notify({u"Automatic sync failed"_s, u"Cannot connect to cloud storage"_s});
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first().summary, u"Automatic sync failed"_s);
        QCOMPARE(shown.first().body, u"Cannot connect to cloud storage"_s);
        QCOMPARE(undelivered.size(), 1);

        // A service that appears later in the session is found by the next notification.
        NotificationRecorder service(bus);
        QVERIFY(service.isRegistered());
        notifier.notify({u"Sync works again"_s, u"The phone has today's data."_s});
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(shown.size(), 1);
    }
};

KORVANE_TEST_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
