#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Streams a ZIP archive into a device: for each entry a local header (version 20, flags 0x0800
// for UTF-8 names, method 8, MS-DOS time and date, CRC-32, sizes, no extra field) and its raw
// DEFLATE data (level 1), then the central directory (made by 20, external attributes 0644 in
// the upper half) and the end record. Sizes, offsets and counts too large for the classic fields
// get the ZIP64 forms. There are no data descriptors: an entry is either written whole
// (writeEntry) or streamed piece by piece into a seekable device, its CRC-32 and compressed size
// patched into the local header afterwards (beginEntry, writeData, endEntry). Not thread-safe
// itself; compress() and compressPiece() may run on any thread.
class ZipWriter {
public:
    // Values at or above these limits take the ZIP64 form. Tests lower them.
    struct Limits {
        quint64 size = 0xFFFFFFFFu; // sizes and offsets
        quint64 count = 0xFFFFu;    // number of entries
    };

    // One entry, compressed and ready to be written. The DEFLATE data may come in pieces that
    // together form one stream, written one after another.
    struct Entry {
        QByteArray name; // UTF-8
        quint32 crc32 = 0;
        quint64 size = 0;
        std::vector<QByteArray> deflated;
        quint64 compressedSize() const;
    };

    explicit ZipWriter(QIODevice &device) : ZipWriter(device, Limits{}) {}
    ZipWriter(QIODevice &device, Limits limits);

    // Raw DEFLATE (level 1) and CRC-32 of content, in one piece. Thread-safe.
    static Entry compress(const QString &name, QByteArrayView content);

    // One piece of a stream cut into chunks that are compressed independently (on any thread):
    // every piece but the last ends like a zlib sync flush (final-block bit cleared, then an
    // empty stored block), so the pieces written in order form one valid DEFLATE stream.
    struct Piece {
        QByteArray deflated;
        quint32 crc32 = 0;
        quint64 size = 0;
    };
    static Piece compressPiece(QByteArrayView chunk, bool last);

    // Writes the entry's local header and data. Throws KorvaneError for a name already written
    // or too long, fileSystemError(...) when the device refuses the bytes.
    void writeEntry(const Entry &entry, const QDateTime &modified);
    void addEntry(const QString &name, QByteArrayView content, const QDateTime &modified)
    {
        writeEntry(compress(name, content), modified);
    }

    // Streaming form, for a seekable device. The local header is written at once with the CRC-32
    // and compressed size left zero; whether it takes the ZIP64 form is decided here from size
    // and compressedBound (the most the DEFLATE data may take), since the header precedes the
    // data. endEntry() fills in the CRC-32 and the compressed size and returns to the end.
    void beginEntry(const QString &name, quint64 size, quint64 compressedBound, const QDateTime &modified);
    void writeData(QByteArrayView deflated);
    void endEntry(quint32 crc32);

    // Most bytes the DEFLATE data of `size` bytes may take when cut into pieces of `pieceSize`
    // bytes by compressPiece().
    static quint64 compressedBound(quint64 size, quint64 pieceSize);

    // Writes the central directory and the end record; returns the archive's size in bytes.
    qint64 finish();

    // MS-DOS time and date of a local date-time (seconds halved, years clamped to 1980..2107).
    static std::pair<quint16, quint16> dosTimeDate(const QDateTime &local);

private:
    struct CentralRecord {
        QByteArray name;
        quint32 crc32 = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 offset = 0;
        quint16 time = 0;
        quint16 date = 0;
        bool zip64Sizes = false;
    };
    CentralRecord &startRecord(const QByteArray &name, quint64 size, bool zip64Sizes,
                               const QDateTime &modified);
    void writeLocalHeader(const CentralRecord &record);
    void write(const char *data, qint64 size);
    [[noreturn]] void writeFailed();
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }

    QIODevice &_device;
    Limits _limits;
    std::vector<CentralRecord> _records;
    quint64 _offset = 0;
    bool _finished = false;
    bool _streaming = false; // an entry begun and not yet ended
    quint64 _streamedSize = 0;
};

// Packs the files (entry name, file path; in this order) into a new archive at archivePath,
// every entry stamped with stamp, and returns the archive's size. A name given twice keeps its
// first place and the later file's content. Files are read in chunks of a few MiB, compressed
// on worker threads (a few chunks ahead of the writer, so big tables use every core) and
// streamed strictly in order into the archive, so memory stays bounded whatever the file sizes.
// Throws fileSystemError(...) or KorvaneError.
qint64 writeArchive(const std::vector<std::pair<QString, QString>> &entries, const QString &archivePath,
                    const QDateTime &stamp, ZipWriter::Limits limits = {});
