// korvane-sync: the command-line companion for scripts, schedulers and support.

#include "cli/command_line.h"
#include "services/diagnostics.h"
#include "utils/application_identity.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    Diagnostics::install();
    try {
        return runKorvaneSync(app.arguments().mid(1), AppConfig::fromBuild());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "korvane-sync: %s\n", error.what());
        return 1;
    }
}
