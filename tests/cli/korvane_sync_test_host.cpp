// korvane-sync as the tests run it: the same commands, with the cloud and time limits a test
// names in its environment instead of the build's. Not installed, never shipped.
//   KORVANE_TEST_CLOUD_URL, KORVANE_TEST_CLOUD_KEY   the storage emulator the test started
//   KORVANE_TEST_STALL_MS                            the cloud stall limit, in milliseconds

#include "app/application_identity.h"
#include "app/diagnostics.h"
#include "app/identifier_mask.h"
#include "cli/command_line.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    Diagnostics::install();
    try {
        AppConfig config = AppConfig::fromBuild();
        if (qEnvironmentVariableIsSet("KORVANE_TEST_CLOUD_URL")) {
            config.supabaseUrl = qEnvironmentVariable("KORVANE_TEST_CLOUD_URL");
            config.supabaseAnonKey = qEnvironmentVariable("KORVANE_TEST_CLOUD_KEY");
            config.probeHost = QStringLiteral("127.0.0.1");
        }
        if (qEnvironmentVariableIsSet("KORVANE_TEST_STALL_MS"))
            config.cloudStallLimit =
                std::chrono::milliseconds(qEnvironmentVariableIntValue("KORVANE_TEST_STALL_MS"));
        return runKorvaneSync(app.arguments().mid(1), config);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "korvane-sync: %s\n",
                     writtenText(QString::fromUtf8(error.what())).toUtf8().constData());
        return 1;
    }
}
