#pragma once

#include "config/app_config.h"

#include <QStringList>

// korvane-sync, the command-line companion: client-id, export, sync and diagnostics over the same settings,
// folders, services and activity log as the window. `arguments` are the command line without
// the program name; gives the exit status (0 success, 1 failure, 2 a usage error).
int runKorvaneSync(const QStringList &arguments, const AppConfig &config);
