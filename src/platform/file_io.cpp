/*
 * Moves bytes between memory and a device in loops that accept partial transfers, and turns
 * failures into file-system errors. The helpers keep no state of their own between calls, so
 * progress lives in the device's position.
 */
#include "platform/file_io.h"

#include "app/korvane_error.h"

#include <QFileDevice>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace {

QString nameOf(const QIODevice &device)
{
    // A device that is not a file gives an empty name in the error.
    const auto *file = qobject_cast<const QFileDevice *>(&device);
    return file ? file->fileName() : QString();
}

} // namespace

void writeAll(QIODevice &device, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = device.write(data, size);
        // Zero counts as a failure too: retrying a write that makes no progress could loop
        // forever.
        if (written <= 0)
            throw fileSystemError(QStringLiteral("Cannot write to file"), nameOf(device),
                                  device.errorString());
        data += written;
        size -= written;
    }
}

void syncToDisk(QFileDevice &file)
{
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (!FlushFileBuffers(handle))
        throw fileSystemError(QStringLiteral("Cannot write to file"), file.fileName(),
                              QStringLiteral("the system could not flush it to the disk"));
#else
    // Only bytes already handed to the system are covered, so a buffered QFile needs flush()
    // first.
    if (::fdatasync(file.handle()) != 0)
        throw fileSystemError(QStringLiteral("Cannot write to file"), file.fileName(),
                              QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

qint64 readFull(QIODevice &device, char *buffer, qint64 size)
{
    qint64 total = 0;
    while (total < size) {
        const qint64 got = device.read(buffer + total, size - total);
        if (got < 0)
            throw fileSystemError(QStringLiteral("Cannot read file"), nameOf(device), device.errorString());
        // Zero means the end: asking 10 bytes of a 4-byte file returns 4.
        if (got == 0)
            break;
        total += got;
    }
    return total;
}
