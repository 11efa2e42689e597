// bench_window_startup: runs the desktop program's start sequence (the same code as
// korvane-cloud-sync: style, registry start-up, KorvaneApp, window options, show) and prints
//   process start -> registry ready, -> window built, -> first frame drawn (milliseconds),
//   resident and proportional memory after a few seconds at rest (kilobytes).
// Run it in a throw-away HOME, e.g.
//   HOME=$(mktemp -d) QT_QPA_PLATFORM=offscreen build/release/bench/window-startup/bench_window_startup
// once with the storage emulator listening on the configured address and once without.

#include "app/app_service.h"
#include "app/application_identity.h"
#include "config/app_config.h"
#include "platform/blocking_wait.h"
#include "ui/window_setup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <ctime>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(KorvanePlugin)

namespace {

// Milliseconds since this process was started by the kernel (field 22 of /proc/self/stat).
double sinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 overall
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

qint64 memoryKb(const char *key)
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    setApplicationIdentity();
    WindowSetup::prepareApplication(app);

    blockingWait(AppService::instance().initialize(AppConfig::fromBuild()));
    const double registryReady = sinceProcessStart();

    QQmlApplicationEngine engine;
    QQuickWindow *window = WindowSetup::loadRoot(engine);
    if (!window)
        return 1;
    const double windowBuilt = sinceProcessStart();
    double firstFrame = -1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [&] {
            if (firstFrame < 0)
                firstFrame = sinceProcessStart();
        },
        Qt::DirectConnection);
    QTimer::singleShot(0, window, [window] {
        WindowSetup::applyWindowOptions(*window);
        WindowSetup::showAndFocus(*window);
    });
    // At rest: after the first frames and the cloud check of the reconciliation.
    QTimer::singleShot(5000, &app, [&] {
        std::printf("registry ready      %8.1f ms after process start\n", registryReady);
        std::printf("window built        %8.1f ms\n", windowBuilt);
        std::printf("first frame drawn   %8.1f ms\n", firstFrame);
        std::printf("resident at rest    %8lld kB (Rss)\n", static_cast<long long>(memoryKb("Rss:")));
        std::printf("proportional        %8lld kB (Pss)\n", static_cast<long long>(memoryKb("Pss:")));
        app.quit();
    });
    return app.exec();
}
