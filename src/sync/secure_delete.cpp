#include "sync/secure_delete.h"

#include "app/korvane_error.h"
#include "platform/file_io.h"
#include "platform/native_path.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

constexpr qint64 kZeroChunk = qint64(1) << 20;

// How many names the open file has; asked of the file itself, so that it is the one written to.
quint64 linkCount(const QFile &file)
{
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION information = {};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (!GetFileInformationByHandle(handle, &information))
        throw fileSystemError(QStringLiteral("Cannot open file"), file.fileName(),
                              QStringLiteral("its information cannot be read"));
    return information.nNumberOfLinks;
#else
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0)
        throw fileSystemError(QStringLiteral("Cannot open file"), file.fileName(),
                              QStringLiteral("its information cannot be read"));
    return quint64(status.st_nlink);
#endif
}

enum class SharedFiles { Zeroed, Spared };

// Zeros over the file's bytes, unless they are shared with another name and to be spared. Gives
// whether it wrote them.
bool overwriteWithZeros(const QString &path, const QByteArray &zeros, SharedFiles shared)
{
    // Opened without truncation so the zeros land on the blocks that held the data.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw fileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    if (shared == SharedFiles::Spared && linkCount(file) > 1)
        return false;
    for (qint64 left = file.size(); left > 0;) {
        const qint64 piece = std::min(left, qint64(zeros.size()));
        writeAll(file, zeros.constData(), piece);
        left -= piece;
    }
    // Otherwise the zeros may sit in the cache until the file is removed, and never reach the disk.
    syncToDisk(file);
    file.close();
    return true;
}

QByteArray zerosFor(qint64 size)
{
    return QByteArray(int(std::clamp(size, qint64(1), kZeroChunk)), '\0');
}

} // namespace

void overwriteFileWithZeros(const QString &path)
{
    overwriteWithZeros(path, zerosFor(QFileInfo(path).size()), SharedFiles::Zeroed);
}

void wipeFile(const QString &path)
{
    overwriteWithZeros(path, zerosFor(QFileInfo(path).size()), SharedFiles::Spared);
    if (!QFile::remove(path))
        throw fileSystemError(QStringLiteral("Deletion failed"), path, QStringLiteral("cannot remove"));
}

QString secureDeleteDirectory(const QString &dir)
{
    try {
        const QFileInfo root(dir);
        if (!root.exists() && !root.isSymLink())
            return {};
        if (root.isDir() && !root.isSymLink()) {
            const QByteArray zeros = zerosFor(kZeroChunk);
            QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const QFileInfo info = files.fileInfo();
                if (info.isSymLink() || !info.isFile())
                    continue;
                // A name shared with a file elsewhere goes at once: should the other name be in
                // this folder too, its file is then the only one and gets the zeros.
                if (!overwriteWithZeros(path, zeros, SharedFiles::Spared) && !QFile::remove(path))
                    throw fileSystemError(QStringLiteral("Deletion failed"), path,
                                          QStringLiteral("cannot remove"));
            }
        }
        std::error_code error;
        std::filesystem::remove_all(nativePath(dir), error);
        if (error)
            return fileSystemError(QStringLiteral("Deletion failed"), dir,
                                   QString::fromStdString(error.message()))
                .text();
        return {};
    } catch (const KorvaneError &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
