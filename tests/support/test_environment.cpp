#include "support/test_environment.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

QString prepareHermeticHome()
{
    // Kept for the life of the process; removed when it ends.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/korvane-test-XXXXXX"));
    const QString root = home.path();
    const auto set = [&](const char *name, const QString &sub) {
        const QString path = sub.isEmpty() ? root : root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    };
    set("HOME", {});
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qunsetenv("XDG_DOCUMENTS_DIR");
    // Never the user's own session bus (its notifications, its services): a test that needs one
    // starts its own (TestSessionBus), and everything else finds none.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QString(QStringLiteral("unix:path=") + root + QStringLiteral("/no-session-bus")).toLocal8Bit());
    return root;
}
