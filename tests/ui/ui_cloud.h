#pragma once

// The cloud and the inventory database the window tests run against: the storage emulator
// on the build's configured address (the registry's cloud service points there), and an
// inventory database generated for the test, stored as the database path before start-up.

#include "inventory_fixture.h"
#include "services/settings_service.h"
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <optional>

#include "config/env.h"

#include <csignal>
#include <sys/prctl.h>

namespace ui_test {

class CloudEmulator {
public:
    ~CloudEmulator() { stop(); }

    // Starts the emulator on the configured port; false when it cannot listen there.
    bool start()
    {
        if (_process.state() == QProcess::Running)
            return true;
        const QUrl url(Env::supabaseUrl());
        if (url.host() != QLatin1String("127.0.0.1"))
            return false;
        // Another emulator on the port (another build's tests) would answer in our place.
        if (!QTest::qWaitFor([] { return !configuredCloudAnswers(); }, 120000)) {
            qWarning() << "something else keeps listening on" << url.toString();
            return false;
        }
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        // A test that crashes must not leave the emulator holding the port.
        _process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _process.start(QStringLiteral(KORVANE_EMULATOR_PATH),
                       {QStringLiteral("--port"), QString::number(url.port(54321)), QStringLiteral("--data"),
                        _data.path()});
        if (!_process.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
                   [&] {
                       return _process.state() != QProcess::Running ||
                              _process.peek(_process.bytesAvailable()).contains("listening");
                   },
                   5000) &&
               _process.state() == QProcess::Running;
    }
    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
        _process.waitForFinished(2000);
    }

    // Holds back the answer to every object request (the upload's existence check and the
    // upload itself) by `ms`, so a run lasts long enough to act during it; reset() ends it.
    bool slowUploads(int ms)
    {
        return control("/__control/fault",
                       QStringLiteral(R"({"path_prefix":"/storage/v1/object","stall_ms":%1,"times":-1})")
                           .arg(ms)
                           .toUtf8());
    }
    bool reset() { return control("/__control/reset", "{}"); }

    // A stored object's bytes, or none: the emulator keeps each object in one flat file of the
    // bucket's folder, named after the percent-encoded object name.
    std::optional<QByteArray> objectBytes(const QString &name) const
    {
        QFile object(
            _data.path() + QStringLiteral("/Korvane/") +
            QString::fromLatin1(QUrl::toPercentEncoding(name, QByteArray(), QByteArrayLiteral(".~"))));
        if (!object.open(QIODevice::ReadOnly))
            return std::nullopt;
        return object.readAll();
    }

private:
    bool control(const QByteArray &path, const QByteArray &body)
    {
        QTcpSocket socket;
        const QUrl url(Env::supabaseUrl());
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(url.port(54321)));
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body);
        socket.waitForBytesWritten(5000);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer.startsWith("HTTP/1.1 200");
    }

    QTemporaryDir _data;
    QProcess _process;
};

// Writes the store's keys that start-up reads: the database path and the client identifier.
inline bool prepareInventory(const QString &folder, qint64 rows = 300)
{
    const QString path = folder + QStringLiteral("/inventory.db");
    InventoryFixture::Options options;
    options.rows = rows;
    QString error;
    if (!QFile::exists(path) && !InventoryFixture::create(path, options, &error)) {
        qWarning() << error;
        return false;
    }
    QSettings store;
    store.setValue(SettingsService::kDatabasePath, path);
    store.setValue(SettingsService::kClientId, QStringLiteral("ui-test-shop"));
    store.sync();
    return true;
}

} // namespace ui_test
