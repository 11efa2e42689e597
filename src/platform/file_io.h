#pragma once

#include <QFileDevice>
#include <QtGlobal>

class QIODevice;

// Short reads and writes are normal for files; these loop until the work is done. Failures
// throw the file-system error with the file's name and the system's message.

// For the files a run keeps while it lasts (the snapshot, the table files, the archive): they
// hold the inventory, in plain text for a moment, so no other user of the machine may read them.
inline constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Writes all `size` bytes.
void writeAll(QIODevice &device, const char *data, qint64 size);
// Has the system put the file's data on the disk, not only in its cache.
void syncToDisk(QFileDevice &file);
// Reads until `size` bytes are in or the file ends; gives how many were read.
qint64 readFull(QIODevice &device, char *buffer, qint64 size);
