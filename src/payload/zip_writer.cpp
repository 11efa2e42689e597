/*
 * Builds a ZIP archive by appending to a device while keeping one record per entry, from which
 * finish() writes the central directory. Whole entries (writeEntry) and streamed ones (beginEntry,
 * writeData, endEntry) both start in startRecord(), which refuses a new entry while one is being
 * streamed or once the archive is finished. The stored offsets come from _offset, the count of
 * bytes written so far; endEntry() also seeks by it, so a streamed archive has to begin at
 * position 0 of its device. Compression touches no writer state, only a compressor belonging to
 * the calling thread.
 */
#include "payload/zip_writer.h"

#include "app/korvane_error.h"
#include "payload/deflate_join.h"
#include "payload/deflate_literals.h"
#include "platform/file_io.h"

#include <QFileDevice>
#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Stored little-endian, the signatures begin with the letters PK: 0x04034B50 becomes the bytes 50
// 4B 03 04.
constexpr quint32 kLocalHeaderSignature = 0x04034B50;
constexpr quint32 kCentralHeaderSignature = 0x02014B50;
constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint32 kZip64EndSignature = 0x06064B50;
constexpr quint32 kZip64LocatorSignature = 0x07064B50;
constexpr quint16 kVersion = 20;
constexpr quint16 kZip64Version = 45;
constexpr quint16 kUtf8NameFlag = 0x0800;
constexpr quint16 kDeflate = 8;
constexpr quint32 kExternalAttributes = 0644u << 16;
constexpr quint16 kZip64ExtraTag = 0x0001;
constexpr int kCompressionLevel = 1;

// Little-endian fields appended to a byte array.
class Fields {
public:
    explicit Fields(QByteArray &out) : _out(out) {}
    // Values are cut to the field's width without a check, so callers put in the all-ones ZIP64
    // marker themselves when a value is too large.
    void u16(quint64 value) { put(quint16(value)); }
    void u32(quint64 value) { put(quint32(value)); }
    void u64(quint64 value) { put(quint64(value)); }

private:
    template <typename T> void put(T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian(value, bytes);
        _out.append(bytes, qsizetype(sizeof(T)));
    }
    QByteArray &_out;
};

struct CompressorDeleter {
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// One level-1 compressor per thread, kept for the thread's life: allocating one clears tables
// of a few hundred kilobytes, a noticeable cost for every piece.
libdeflate_compressor &threadCompressor()
{
    // A libdeflate compressor must not be used by two threads at once; one per thread lets pieces
    // be compressed in parallel without a lock.
    static thread_local Compressor compressor;
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(kCompressionLevel));
        if (!compressor)
            throw KorvaneError(QStringLiteral("Cannot create the DEFLATE compressor"));
    }
    return *compressor;
}

} // namespace

ZipWriter::ZipWriter(QIODevice &device, Limits limits) : _device(device), _limits(limits) {}

quint64 ZipWriter::Entry::compressedSize() const
{
    quint64 total = 0;
    for (const QByteArray &piece : deflated)
        total += quint64(piece.size());
    return total;
}

// The content is compressed as a single last piece, so its data is a complete DEFLATE stream on
// its own.
ZipWriter::Entry ZipWriter::compress(const QString &name, QByteArrayView content)
{
    Piece piece = compressPiece(content, true);
    Entry entry;
    entry.name = name.toUtf8();
    entry.crc32 = piece.crc32;
    entry.size = piece.size;
    entry.deflated.push_back(std::move(piece.deflated));
    return entry;
}

ZipWriter::Piece ZipWriter::compressPiece(QByteArrayView chunk, bool last, Content content)
{
    // An empty view may carry a null pointer; this gives the library a real address to go with the
    // size of 0.
    static const char empty = 0;
    const char *data = chunk.isEmpty() ? &empty : chunk.data();
    const auto size = std::size_t(chunk.size());
    Piece piece;
    piece.size = size;
    // Starts from 0 and covers this chunk alone. The checksums of an entry's pieces have to be
    // combined before endEntry(), which stores the value it is given.
    piece.crc32 = libdeflate_crc32(0, data, size);

    libdeflate_compressor &compressor = threadCompressor();
    const std::size_t bound = libdeflate_deflate_compress_bound(&compressor, size);
    if (content == Content::Unrepetitive) {
        piece.deflated = deflateLiterals(data, size, last);
        // Within the bound every piece is assumed to keep (see compressedBound); bytes that
        // are not text could pass it, and take the general way.
        if (std::size_t(piece.deflated.size()) <= bound)
            return piece;
    }
    // Room for the joining tail, so that it never reallocates.
    piece.deflated.reserve(qsizetype(bound + 8));
    piece.deflated.resize(qsizetype(bound));
    const std::size_t produced =
        libdeflate_deflate_compress(&compressor, data, size, piece.deflated.data(), bound);
    // libdeflate returns 0 when the output does not fit, which a buffer of the bound's size should
    // rule out.
    if (produced == 0)
        throw KorvaneError(QStringLiteral("DEFLATE compression failed"));
    piece.deflated.resize(qsizetype(produced));
    // The last piece keeps its final-block bit, which ends the stream. On an earlier piece that
    // bit would make readers stop there and lose the rest of the entry.
    if (!last)
        makeDeflateJoinable(piece.deflated);
    // Not squeezed: the copy would cost more than the few percent of memory it gives back.
    return piece;
}

std::pair<quint16, quint16> ZipWriter::dosTimeDate(const QDateTime &modified)
{
    const QDateTime local = modified.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // A null date has year 0 and also ends up here, as midnight on 1 January 1980.
    if (date.year() < 1980)
        return {0, quint16((1 << 5) | 1)};
    // The year has 7 bits, so 1980 + 127 = 2107 is the last one. Later dates become 31 December
    // 2107, 23:59:58 (29 two-second units).
    if (date.year() > 2107)
        return {quint16((23 << 11) | (59 << 5) | 29), quint16((127 << 9) | (12 << 5) | 31)};
    // Hours start at bit 11 and minutes at bit 5: 13:45:30 gives 26624 + 1440 + 15 = 28079. In the
    // date, years start at bit 9 and months at bit 5: 15 March 2024 gives 22528 + 96 + 15 = 22639.
    return {quint16(time.hour() * 2048 + time.minute() * 32 + time.second() / 2),
            quint16((date.year() - 1980) * 512 + date.month() * 32 + date.day())};
}

void ZipWriter::write(const char *data, qint64 size)
{
    writeAll(_device, data, size);
    // Counts the bytes as newly appended even when they overwrite old ones, so endEntry() has to
    // restore _offset after rewriting a header.
    _offset += quint64(size);
}

void ZipWriter::writeFailed()
{
    const auto *file = qobject_cast<QFileDevice *>(&_device);
    throw fileSystemError(QStringLiteral("Cannot write to file"), file ? file->fileName() : QString(),
                          _device.errorString());
}

quint64 ZipWriter::compressedBound(quint64 size, quint64 pieceSize)
{
    libdeflate_compressor &compressor = threadCompressor();
    // Keeps a piece size of 0 from dividing by zero.
    pieceSize = std::max<quint64>(pieceSize, 1);
    const quint64 whole = size / pieceSize;
    const quint64 rest = size % pieceSize;
    // Every piece but the last gains up to 5 bytes when made joinable.
    quint64 bound = whole * (libdeflate_deflate_compress_bound(&compressor, std::size_t(pieceSize)) + 5);
    // An empty entry still has one piece, the empty last one. With pieces of 4 bytes, 10 bytes
    // count as two full pieces and one of 2.
    if (rest > 0 || whole == 0)
        bound += libdeflate_deflate_compress_bound(&compressor, std::size_t(rest)) + 5;
    return bound;
}

// The checks come before any change, so a refused entry leaves the writer as it was. The returned
// reference points into _records and holds only until the next record is added.
ZipWriter::CentralRecord &ZipWriter::startRecord(const QByteArray &name, quint64 size, bool zip64Sizes,
                                                 const QDateTime &modified)
{
    if (_finished)
        throw KorvaneError(QStringLiteral("The archive is already complete"));
    if (_streaming)
        throw KorvaneError(QStringLiteral("An entry is still being written"));
    if (name.size() > 0xFFFF)
        throw KorvaneError(QStringLiteral("Entry name too long: %1").arg(QString::fromUtf8(name)));
    // The data of an earlier entry is already written, so a second one of that name cannot replace it.
    for (const CentralRecord &record : _records)
        if (record.name == name)
            throw KorvaneError(QStringLiteral("Duplicate entry name: %1").arg(QString::fromUtf8(name)));

    CentralRecord record;
    record.name = name;
    record.size = size;
    // The local header must be the next thing written, since readers look for it at this offset.
    record.offset = _offset;
    record.zip64Sizes = zip64Sizes;
    std::tie(record.time, record.date) = dosTimeDate(modified);
    _records.push_back(std::move(record));
    return _records.back();
}

void ZipWriter::writeLocalHeader(const CentralRecord &record)
{
    const bool zip64 = record.zip64Sizes;
    QByteArray header;
    // 30 bytes of fixed fields, the name, and 20 bytes of ZIP64 extra field when there is one.
    header.reserve(30 + record.name.size() + 20);
    Fields fields(header);
    fields.u32(kLocalHeaderSignature);
    fields.u16(zip64 ? kZip64Version : kVersion);
    fields.u16(kUtf8NameFlag);
    fields.u16(kDeflate);
    fields.u16(record.time);
    fields.u16(record.date);
    fields.u32(record.crc32);
    // All ones tell a reader to take the real size from the ZIP64 extra field.
    fields.u32(zip64 ? 0xFFFFFFFFu : record.compressedSize);
    fields.u32(zip64 ? 0xFFFFFFFFu : record.size);
    fields.u16(quint64(record.name.size()));
    fields.u16(zip64 ? 20 : 0);
    header.append(record.name);
    if (zip64) {
        // The local form always carries both sizes.
        fields.u16(kZip64ExtraTag);
        // Two 8-byte sizes; with the 2-byte tag and this 2-byte length the extra field takes the
        // 20 bytes announced above.
        fields.u16(16);
        fields.u64(record.size);
        fields.u64(record.compressedSize);
    }
    write(header);
}

void ZipWriter::writeEntry(const Entry &entry, const QDateTime &modified)
{
    const quint64 compressedSize = entry.compressedSize();
    // Both sizes are known here, so the header gets its final form at once. The limit itself
    // already counts as too large, because 0xFFFFFFFF is the marker.
    CentralRecord &record = startRecord(
        entry.name, entry.size, entry.size >= _limits.size || compressedSize >= _limits.size, modified);
    record.crc32 = entry.crc32;
    record.compressedSize = compressedSize;
    writeLocalHeader(record);
    for (const QByteArray &piece : entry.deflated)
        write(piece);
}

void ZipWriter::beginEntry(const QString &name, const QDateTime &modified)
{
    // endEntry() has to go back to the header, so a device that cannot seek is refused before
    // anything is written.
    if (_device.isSequential())
        throw KorvaneError(QStringLiteral("Entries can only be streamed into a seekable device"));
    const CentralRecord &record = startRecord(name.toUtf8(), 0, false, modified);
    writeLocalHeader(record);
    _streaming = true;
    _streamedSize = 0;
}

void ZipWriter::writeData(QByteArrayView deflated)
{
    if (!_streaming)
        throw KorvaneError(QStringLiteral("No entry is being written"));
    write(deflated.data(), deflated.size());
    _streamedSize += quint64(deflated.size());
}

void ZipWriter::seek(quint64 offset)
{
    if (!_device.seek(qint64(offset)))
        writeFailed();
}

// Working from the end keeps unread data intact: moving 2.5 MiB by 20 bytes copies the last 1 MiB,
// the 1 MiB before it, then the first 0.5 MiB. From the front, each block would overwrite the
// first 20 bytes of the next one before they were read.
void ZipWriter::moveForward(quint64 from, quint64 size, quint64 by)
{
    constexpr quint64 kStep = quint64(1) << 20;
    QByteArray buffer(qsizetype(std::min(size, kStep)), Qt::Uninitialized);
    for (quint64 end = from + size; end > from;) {
        const quint64 step = std::min(kStep, end - from);
        end -= step;
        seek(end);
        if (readFull(_device, buffer.data(), qint64(step)) != qint64(step))
            writeFailed();
        seek(end + by);
        writeAll(_device, buffer.constData(), qint64(step));
    }
}

void ZipWriter::endEntry(quint32 crc32, quint64 size)
{
    if (!_streaming)
        throw KorvaneError(QStringLiteral("No entry is being written"));
    _streaming = false;
    // The last record is the streamed entry's, since startRecord() adds no other while one is
    // open.
    CentralRecord &record = _records.back();
    record.crc32 = crc32;
    record.size = size;
    record.compressedSize = _streamedSize;
    // The last test covers data that outgrew the bound, as it can when cut into pieces smaller
    // than kPieceSize.
    const bool zip64 = size >= _limits.size || compressedBound(size, quint64(kPieceSize)) >= _limits.size ||
                       _streamedSize >= _limits.size;
    if (zip64) {
        // Only entries of gigabytes get here with the real limits: moving their data costs a copy.
        constexpr quint64 kExtra = 20;
        // With a name of 8 bytes the data starts 38 bytes after the entry's offset and moves to
        // 58.
        const quint64 dataStart = record.offset + 30 + quint64(record.name.size());
        moveForward(dataStart, _streamedSize, kExtra);
        // moveForward() writes to the device directly, so the added bytes are counted here.
        _offset += kExtra;
        record.zip64Sizes = true;
    }
    seek(record.offset);
    // The rewritten header has exactly the length left for it. Restoring the end and seeking there
    // lets the next entry append after the data.
    const quint64 end = _offset;
    writeLocalHeader(record);
    _offset = end;
    seek(_offset);
}

qint64 ZipWriter::finish()
{
    if (_finished)
        throw KorvaneError(QStringLiteral("The archive is already complete"));
    if (_streaming)
        throw KorvaneError(QStringLiteral("An entry is still being written"));
    // Set before writing, so a finish() that fails halfway cannot be run again.
    _finished = true;

    const quint64 directoryOffset = _offset;
    QByteArray block;
    for (const CentralRecord &record : _records) {
        const bool zip64Sizes = record.zip64Sizes;
        const bool zip64Offset = record.offset >= _limits.size;
        QByteArray extra;
        Fields extraFields(extra);
        if (zip64Sizes || zip64Offset) {
            extraFields.u16(kZip64ExtraTag);
            // Only values whose 32-bit fields hold the marker are listed, sizes before offset: 16,
            // 8 or 24 bytes. A small entry far into a large archive needs just the offset.
            extraFields.u16((zip64Sizes ? 16 : 0) + (zip64Offset ? 8 : 0));
            if (zip64Sizes) {
                extraFields.u64(record.size);
                extraFields.u64(record.compressedSize);
            }
            if (zip64Offset)
                extraFields.u64(record.offset);
        }
        const quint16 version = extra.isEmpty() ? kVersion : kZip64Version;

        Fields fields(block);
        fields.u32(kCentralHeaderSignature);
        fields.u16(version); // made by: host 0, this version of the format
        fields.u16(version);
        fields.u16(kUtf8NameFlag);
        fields.u16(kDeflate);
        fields.u16(record.time);
        fields.u16(record.date);
        fields.u32(record.crc32);
        fields.u32(zip64Sizes ? 0xFFFFFFFFu : record.compressedSize);
        fields.u32(zip64Sizes ? 0xFFFFFFFFu : record.size);
        fields.u16(quint64(record.name.size()));
        fields.u16(quint64(extra.size()));
        fields.u16(0); // comment length
        fields.u16(0); // disk number start
        fields.u16(0); // internal attributes
        fields.u32(kExternalAttributes);
        fields.u32(zip64Offset ? 0xFFFFFFFFu : record.offset);
        block.append(record.name);
        block.append(extra);
        // Written out in blocks of about 64 KiB, so a directory of many entries is never held in
        // memory as a whole.
        if (block.size() >= 65536) {
            write(block);
            block.clear();
        }
    }
    write(block);
    block.clear();

    // Taken after the last block and before the end records, which do not belong to the
    // directory's size.
    const quint64 directorySize = _offset - directoryOffset;
    const quint64 count = _records.size();
    const bool zip64 =
        count >= _limits.count || directorySize >= _limits.size || directoryOffset >= _limits.size;
    Fields fields(block);
    if (zip64) {
        const quint64 zip64EndOffset = _offset;
        fields.u32(kZip64EndSignature);
        // Two versions (4 bytes), two disk numbers (8) and four 64-bit values (32); the signature
        // and this field are not counted.
        fields.u64(44); // size of the rest of this record
        fields.u16(kZip64Version);
        fields.u16(kZip64Version);
        fields.u32(0);
        fields.u32(0);
        fields.u64(count);
        fields.u64(count);
        fields.u64(directorySize);
        fields.u64(directoryOffset);
        fields.u32(kZip64LocatorSignature);
        fields.u32(0);
        // Readers find the classic end record first, then the locator just before it, which leads
        // them to the ZIP64 record at this offset.
        fields.u64(zip64EndOffset);
        fields.u32(1);
    }
    // The classic record closes the archive in both forms. With no entries and the default limits
    // it is the whole archive, 22 bytes.
    fields.u32(kEndSignature);
    fields.u16(0);
    fields.u16(0);
    fields.u16(zip64 ? 0xFFFFu : count);
    fields.u16(zip64 ? 0xFFFFu : count);
    fields.u32(zip64 ? 0xFFFFFFFFu : directorySize);
    fields.u32(zip64 ? 0xFFFFFFFFu : directoryOffset);
    fields.u16(0);
    write(block);
    return qint64(_offset);
}
