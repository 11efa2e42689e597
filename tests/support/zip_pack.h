#pragma once

// Packs files into a new archive the plain way, on the calling thread: each file read whole, cut
// into pieces of ZipWriter::kPieceSize, each piece compressed on its own and streamed into its
// entry in order. What an archive of those files must hold, byte for byte, however the program
// spreads the same work over threads.

#include "app/korvane_error.h"
#include "payload/zip_writer.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace zip_pack {

// The files are (entry name, file path) in entry order. Gives the archive's size; throws what
// ZipWriter throws, or KorvaneError for a file that cannot be read.
inline qint64 packFiles(const std::vector<std::pair<QString, QString>> &files, const QString &archivePath,
                        const QDateTime &stamp, ZipWriter::Limits limits = {},
                        ZipWriter::Content kind = ZipWriter::Content::Repetitive)
{
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadWrite | QIODevice::Truncate))
        throw KorvaneError(QStringLiteral("cannot create %1").arg(archivePath));
    ZipWriter writer(archive, limits);
    for (const auto &[name, path] : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw KorvaneError(QStringLiteral("cannot read %1").arg(path));
        const QByteArray bytes = file.readAll();
        writer.beginEntry(name, stamp);
        quint32 crc = 0;
        qsizetype at = 0;
        do {
            const qsizetype size = std::min<qsizetype>(ZipWriter::kPieceSize, bytes.size() - at);
            const bool last = at + size == bytes.size();
            const ZipWriter::Piece piece =
                ZipWriter::compressPiece(QByteArrayView(bytes).sliced(at, size), last, kind);
            crc = at == 0 ? piece.crc32 : quint32(crc32_combine(crc, piece.crc32, z_off_t(piece.size)));
            writer.writeData(piece.deflated);
            at += size;
        } while (at < bytes.size());
        writer.endEntry(crc, quint64(bytes.size()));
    }
    const qint64 size = writer.finish();
    if (!archive.flush())
        throw KorvaneError(QStringLiteral("cannot write %1").arg(archivePath));
    return size;
}

} // namespace zip_pack
