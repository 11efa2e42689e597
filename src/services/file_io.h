#pragma once

#include <QtGlobal>

class QIODevice;

// Short reads and writes are normal for files; these loop until the work is done. Failures
// throw the file-system error with the file's name and the system's message.

// Writes all `size` bytes.
void writeAll(QIODevice &device, const char *data, qint64 size);
// Reads until `size` bytes are in or the file ends; gives how many were read.
qint64 readFull(QIODevice &device, char *buffer, qint64 size);
