// korvane-sync: the command-line companion for scripts, schedulers and support.

#include "services/diagnostic_logger.h"
#include "services/settings_service.h"
#include "utils/application_identity.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTextStream>

#include <exception>
#include <functional>
#include <map>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "korvane-sync: " << message << Qt::endl;
    return 1;
}

const char *kUsage = "Usage: korvane-sync [--help] [--version] <command> [options]\n"
                     "\n"
                     "Commands:\n"
                     "  client-id [ID]    print the installation's client identifier, or set it to ID\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help        show this help\n"
                     "  -v, --version     show the version\n";

int runClientId(const QStringList &arguments)
{
    if (arguments.size() > 1)
        return fail(QStringLiteral("client-id takes at most one identifier"));
    DiagnosticLogger logger;
    SettingsService settings(logger);
    QCoro::waitFor(settings.initialize());
    if (arguments.isEmpty()) {
        const auto id = settings.clientId();
        if (!id)
            return fail(
                QStringLiteral("no client identifier is set; set one with: korvane-sync client-id ID"));
        out() << *id << Qt::endl;
        return 0;
    }
    QString problem;
    if (!settings.setClientId(arguments.first(), &problem))
        return fail(problem);
    out() << arguments.first() << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ||
        arguments.contains(QStringLiteral("-h"))) {
        out() << kUsage;
        return arguments.isEmpty() ? 2 : 0;
    }
    if (arguments.first() == QLatin1String("--version") || arguments.first() == QLatin1String("-v")) {
        out() << "korvane-sync " << QCoreApplication::applicationVersion() << Qt::endl;
        return 0;
    }

    const std::map<QString, std::function<int(const QStringList &)>> commands{
        {QStringLiteral("client-id"), runClientId},
    };
    const QString command = arguments.takeFirst();
    const auto found = commands.find(command);
    if (found == commands.end())
        return fail(QStringLiteral("unknown command \"%1\"; see korvane-sync --help").arg(command));
    try {
        return found->second(arguments);
    } catch (const std::exception &error) {
        return fail(QString::fromUtf8(error.what()));
    }
}
