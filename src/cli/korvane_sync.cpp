// korvane-sync: the command-line companion for scripts, schedulers and support.

#include "app/application_identity.h"
#include "app/diagnostics.h"
#include "app/identifier_mask.h"
#include "cli/command_line.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

// Sets up the application object, its identity and the diagnostics, in that order, before the
// command runs; a std::exception that escapes the command becomes one masked line on standard
// error and exit status 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    Diagnostics::install();
    try {
        return runKorvaneSync(app.arguments().mid(1), AppConfig::fromBuild());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "korvane-sync: %s\n",
                     writtenText(QString::fromUtf8(error.what())).toUtf8().constData());
        return 1;
    }
}
