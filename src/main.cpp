#include "services/app_service.h"
#include "services/diagnostic_logger.h"
#include "utils/application_identity.h"
#include "utils/blocking_wait.h"

#include <QGuiApplication>

#include <exception>
#include <iostream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    setApplicationIdentity();

    AppService &registry = AppService::instance();
    try {
        blockingWait(registry.initialize());
    } catch (const std::exception &error) {
        std::cerr << "Korvane Cloud Sync could not start: " << error.what() << std::endl;
        return 1;
    }
    if (app.arguments().contains(QStringLiteral("--test")))
        registry.logger().info(QStringLiteral("Started with --test"));
    return 0;
}
