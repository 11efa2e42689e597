#include "sync/secure_delete.h"

#include "app/korvane_error.h"
#include "platform/file_io.h"
#include "platform/native_path.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

constexpr qint64 kZeroChunk = qint64(1) << 20;

void overwriteWithZeros(const QString &path, qint64 size, const QByteArray &zeros)
{
    // Opened without truncation so the zeros land on the blocks that held the data.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw fileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    for (qint64 left = size; left > 0;) {
        const qint64 piece = std::min(left, kZeroChunk);
        writeAll(file, zeros.constData(), piece);
        left -= piece;
    }
    // Otherwise the zeros may sit in the cache until the file is removed, and never reach the disk.
    syncToDisk(file);
    file.close();
}

} // namespace

void overwriteFileWithZeros(const QString &path)
{
    const qint64 size = QFileInfo(path).size();
    overwriteWithZeros(path, size, QByteArray(int(std::min(size, kZeroChunk)), '\0'));
}

QString secureDeleteDirectory(const QString &dir)
{
    try {
        const QFileInfo root(dir);
        if (!root.exists() && !root.isSymLink())
            return {};
        if (root.isDir() && !root.isSymLink()) {
            const QByteArray zeros(kZeroChunk, '\0');
            QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const QFileInfo info = files.fileInfo();
                if (info.isSymLink() || !info.isFile())
                    continue;
                overwriteWithZeros(path, info.size(), zeros);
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
