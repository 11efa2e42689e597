#pragma once

#include <QString>

// Short size text of the activity log and the Dashboard: "512B", "1.5KB", "2.3MB".
// One decimal, rounded half-up on the exact value of the division.
QString formatBytes(qint64 bytes);
