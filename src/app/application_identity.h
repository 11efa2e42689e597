#pragma once

#include <QCoreApplication>

// Both programs use the same names, so QSettings and QStandardPaths give them one store and one set of
// folders.
inline void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane Cloud Sync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
}
