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
// (writeEntry) or streamed piece by piece into a seekable device, its CRC-32 and sizes written
// into the local header afterwards (beginEntry, writeData, endEntry). Not thread-safe itself;
// compress() and compressPiece() may run on any thread.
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

    // Streamed entries are compressed in pieces of this many bytes (the last one shorter), so the
    // pieces of one entry can be compressed on several cores at once.
    static constexpr qint64 kPieceSize = qint64(4) << 20;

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
    // What a piece holds: text whose repeats are worth finding (JSON), or text that hardly
    // repeats itself (the base64 of ciphertext), whose bytes are only Huffman-coded: as small,
    // and several times faster.
    enum class Content { Repetitive, Unrepetitive };
    static Piece compressPiece(QByteArrayView chunk, bool last, Content content = Content::Repetitive);

    // Writes the entry's local header and data. Throws KorvaneError for a name already written
    // or too long, fileSystemError(...) when the device refuses the bytes.
    void writeEntry(const Entry &entry, const QDateTime &modified);
    void addEntry(const QString &name, QByteArrayView content, const QDateTime &modified)
    {
        writeEntry(compress(name, content), modified);
    }

    // Streaming form, for a seekable device that can also be read back. The local header is
    // written at once with the CRC-32 and sizes left zero and filled in by endEntry(), which also
    // decides the ZIP64 form from the entry's size as a header written up front would have: when
    // the size or the most its pieces may take compressed (compressedBound with kPieceSize)
    // reaches the limit. Such an entry's data is moved to make room for the ZIP64 extra field.
    void beginEntry(const QString &name, const QDateTime &modified);
    void writeData(QByteArrayView deflated);
    void endEntry(quint32 crc32, quint64 size);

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
    void seek(quint64 offset);
    // Moves `size` bytes at `from` forward by `by` bytes, the last ones first.
    void moveForward(quint64 from, quint64 size, quint64 by);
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
