#pragma once

// A D-Bus session of the test's own, and a desktop notification service on it that only writes
// down what it is asked. The bus is a dbus-daemon with a configuration of its own: no service
// folder, so no real notification daemon (or anything else) is ever started on it, and the
// test's programs never reach the user's own session. Start the bus before anything in the
// process uses the session bus: it sets DBUS_SESSION_BUS_ADDRESS for this process and its children.

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

class TestSessionBus {
public:
    TestSessionBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !_folder.isValid())
            return;
        const QString config = _folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(_folder.path())
                       .toUtf8());
        file.close();
        _daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(10'000))
            return;
        while (!_daemon.canReadLine() && _daemon.waitForReadyRead(10'000))
            ;
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        if (!_address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
    }
    ~TestSessionBus()
    {
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            if (!_daemon.waitForFinished(5000))
                _daemon.kill();
            _daemon.waitForFinished(5000);
        }
    }
    TestSessionBus(const TestSessionBus &) = delete;
    TestSessionBus &operator=(const TestSessionBus &) = delete;

    bool isRunning() const { return !_address.isEmpty(); }
    const QString &address() const { return _address; }

private:
    // A D-Bus address may not hold the spaces of the default name ("Korvane Cloud Sync-…").
    QTemporaryDir _folder{QDir::tempPath() + QStringLiteral("/korvane-bus-XXXXXX")};
    QProcess _daemon;
    QString _address;
};

// org.freedesktop.Notifications on its own connection to the bus: every Notify call as it came,
// answered with a fresh id.
class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    // `capabilities`: what the service says it can do (a markup-reading one escapes differently).
    explicit NotificationRecorder(const TestSessionBus &bus,
                                  QStringList capabilities = {QStringLiteral("body"),
                                                              QStringLiteral("body-markup")})
        : _capabilities(std::move(capabilities)),
          _connection(
              QDBusConnection::connectToBus(bus.address(), QStringLiteral("korvane-test-notifications")))
    {
        _registered = _connection.isConnected() &&
                      _connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                                 QDBusConnection::ExportAllSlots) &&
                      _connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationRecorder() override
    {
        _connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        _connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("korvane-test-notifications"));
    }

    bool isRegistered() const { return _registered; }
    QList<Call> calls;
    int capabilityQueries = 0;

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        ++capabilityQueries;
        return _capabilities;
    }
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        const uint id = replacesId != 0 ? replacesId : ++_nextId;
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        return id;
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Korvane tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification-recorder");
    }

private:
    QStringList _capabilities;
    QDBusConnection _connection;
    bool _registered = false;
    uint _nextId = 100;
};
