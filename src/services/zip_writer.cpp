/*
 * Writes ZIP archives front to back, without ever seeking. writeArchive() cuts the files into
 * chunks, compresses them on worker threads and collects the results in order into one entry at a
 * time. ZipWriter then puts out each entry's local header and data and remembers a record of it,
 * from which finish() builds the central directory and the end records. All output goes through
 * write(), whose running offset supplies the positions stored in the archive, so entries must come
 * first and finish() once, last.
 */
#include "services/zip_writer.h"

#include "services/korvane_error.h"

#include <QFile>
#include <QFileDevice>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Signatures are written low byte first, so this one appears in the file as 50 4B 03 04, "PK" and
// two numbers.
constexpr quint32 kLocalHeaderSignature = 0x04034B50;
constexpr quint32 kCentralHeaderSignature = 0x02014B50;
constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint32 kZip64EndSignature = 0x06064B50;
constexpr quint32 kZip64LocatorSignature = 0x07064B50;
// The format version a reader needs, times ten: 2.0 for DEFLATE, 4.5 for ZIP64.
constexpr quint16 kVersion = 20;
constexpr quint16 kZip64Version = 45;
constexpr quint16 kUtf8NameFlag = 0x0800;
constexpr quint16 kDeflate = 8;
constexpr quint32 kExternalAttributes = 0644u << 16;
constexpr quint16 kZip64ExtraTag = 0x0001;
constexpr int kCompressionLevel = 1;
// With several cores, files are compressed in chunks of this size, one more at a time than there
// are cores. A single core gains nothing from chunks, which cost a scan each to be joined.
constexpr qsizetype kChunkSize = qsizetype(4) << 20;

// Little-endian fields appended to a byte array.
class Fields {
public:
    explicit Fields(QByteArray &out) : _out(out) {}
    void u16(quint64 value) { put(value, 2); }
    void u32(quint64 value) { put(value, 4); }
    void u64(quint64 value) { put(value, 8); }

private:
    // Low byte first: u16(0x0800) appends 00 08. Higher bits are dropped silently, so a value too
    // wide for its field must be replaced by the ZIP64 marker before it gets here.
    void put(quint64 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            _out.append(char((value >> (8 * i)) & 0xFF));
    }
    QByteArray &_out;
};

struct CompressorDeleter {
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

// Lets another raw DEFLATE stream follow this complete one, as zlib's streams are joined: walks
// the blocks with zlib (Z_BLOCK stops at each boundary and tells the bit position) to find the
// final block's header, clears its BFINAL bit, then ends with an empty non-final stored block,
// which brings the stream to a byte boundary.
void makeJoinable(QByteArray &stream)
{
    auto *bytes = reinterpret_cast<unsigned char *>(stream.data());
    const auto size = std::size_t(stream.size());
    // The decoded bytes are thrown away; this walk is about block positions, so the same 64 KiB
    // are overwritten each round.
    std::unique_ptr<unsigned char[]> sink(new unsigned char[1 << 16]);
    z_stream inflater{};
    // Negative window bits mean raw DEFLATE, with no zlib header or checksum around it.
    if (inflateInit2(&inflater, -15) != Z_OK)
        throw KorvaneError(QStringLiteral("Cannot create the DEFLATE reader"));
    inflater.next_in = bytes;
    inflater.avail_in = uInt(size);
    // Both start at zero because a raw stream begins directly with its first block's header,
    // before any boundary is reported.
    std::size_t headerByte = 0; // where the header of the block being decoded starts
    int headerBit = 0;
    bool finished = false;
    for (;;) {
        inflater.next_out = sink.get();
        inflater.avail_out = 1 << 16;
        // Z_OK also comes back when the sink is full in mid-block; the boundary flag is then clear
        // and the loop just goes on.
        if (inflate(&inflater, Z_BLOCK) != Z_OK)
            break;
        if (inflater.data_type & 128) {
            // At a block boundary; fewer than 8 bits of the last byte taken are still unread.
            // Stopping here after the final block (flag 64) keeps the count of padding bits,
            // which zlib would drop on its way to the stream's end.
            if (inflater.data_type & 64) {
                // Leaving before the header position is updated keeps it on the final block, whose
                // bit is cleared below.
                finished = true;
                break;
            }
            const auto used = std::size_t(inflater.next_in - bytes);
            const int unused = inflater.data_type & 7;
            // With 100 bytes taken and 3 bits unread, the next header starts in byte 99 at bit 5;
            // with none unread, in byte 100 at bit 0.
            headerByte = unused > 0 ? used - 1 : used;
            headerBit = unused > 0 ? 8 - unused : 0;
        }
    }
    const auto used = std::size_t(inflater.next_in - bytes);
    const int unused = inflater.data_type & 7;
    inflateEnd(&inflater);
    if (!finished || used != size)
        throw KorvaneError(QStringLiteral("DEFLATE stream could not be joined"));

    // BFINAL is the first bit of a block's header, so one bit is enough to make the block
    // non-final.
    bytes[headerByte] &= static_cast<unsigned char>(~(1u << headerBit));
    // Zeroes the padding, which now becomes header bits: with 3 unused bits the mask is 0x1F and
    // keeps the lower five.
    if (unused > 0)
        bytes[size - 1] &= static_cast<unsigned char>((1u << (8 - unused)) - 1);
    // Header bits 000 (not final, stored) fit in the unused bits when there are three of them;
    // else they take a new byte. Then LEN 0 and NLEN 0xFFFF.
    if (unused >= 3)
        stream.append("\x00\x00\xFF\xFF", 4);
    else
        stream.append("\x00\x00\x00\xFF\xFF", 5);
}

// A file's content, through a memory map where possible (no copy, no fresh pages).
struct Source {
    // `content` views either the map, which lasts as long as `file`, or `copy`, so it must not be
    // used once the Source is gone.
    explicit Source(const QString &path) : file(path)
    {
        if (!file.open(QIODevice::ReadOnly))
            throw fileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
        const qint64 size = file.size();
        if (size > 0) {
            if (const uchar *mapped = file.map(0, size)) {
                content = QByteArrayView(mapped, size);
                return;
            }
        }
        // Reached for an empty file, which cannot be mapped, and when mapping fails.
        copy = file.readAll();
        // readAll() has no failure result of its own; an error would otherwise pass for a short or
        // empty file.
        if (file.error() != QFileDevice::NoError)
            throw fileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
        content = copy;
    }
    QFile file;
    QByteArray copy;
    QByteArrayView content;
};

} // namespace

ZipWriter::ZipWriter(QIODevice &device, Limits limits) : _device(device), _limits(limits) {}

quint64 ZipWriter::Entry::compressedSize() const
{
    quint64 total = 0;
    for (const QByteArray &piece : deflated)
        total += quint64(piece.size());
    return total;
}

ZipWriter::Entry ZipWriter::compress(const QString &name, QByteArrayView content)
{
    // Marked as last, so the piece is a complete stream by itself.
    Piece piece = compressPiece(content, true);
    Entry entry;
    entry.name = name.toUtf8();
    entry.crc32 = piece.crc32;
    entry.size = piece.size;
    entry.deflated.push_back(std::move(piece.deflated));
    return entry;
}

ZipWriter::Piece ZipWriter::compressPiece(QByteArrayView chunk, bool last)
{
    // Gives empty input a real address. It still yields a short valid stream, which is why a
    // produced size of 0 can mean failure.
    static const char empty = 0;
    const char *data = chunk.isEmpty() ? &empty : chunk.data();
    const auto size = std::size_t(chunk.size());
    Piece piece;
    piece.size = size;
    piece.crc32 = libdeflate_crc32(0, data, size);

    // A compressor must not be used by two threads at once; one for each call lets pieces be
    // compressed in parallel.
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor)
        throw KorvaneError(QStringLiteral("Cannot create the DEFLATE compressor"));
    // The worst-case size, so the output fits even when the data does not shrink.
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), size);
    piece.deflated.resize(qsizetype(bound));
    const std::size_t produced =
        libdeflate_deflate_compress(compressor.get(), data, size, piece.deflated.data(), bound);
    if (produced == 0)
        throw KorvaneError(QStringLiteral("DEFLATE compression failed"));
    piece.deflated.resize(qsizetype(produced));
    if (!last)
        makeJoinable(piece.deflated);
    // Frees the rest of the worst-case buffer, as pieces wait in memory until their entry is
    // written. It comes last because makeJoinable() appends bytes.
    piece.deflated.squeeze();
    return piece;
}

// Packs hour, minute and half seconds into one word, and years since 1980, month and day into the
// other. 2024-03-05 14:30:41 gives 28672 + 960 + 20 = 29652 and 22528 + 96 + 5 = 22629; the odd
// second is lost.
std::pair<quint16, quint16> ZipWriter::dosTimeDate(const QDateTime &modified)
{
    const QDateTime local = modified.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // Gives 1980-01-01 00:00:00. An invalid date has year 0 and ends here too.
    if (date.year() < 1980)
        return {0, quint16((1 << 5) | 1)};
    // Gives 2107-12-31 23:59:58, the last moment the fields can hold.
    if (date.year() > 2107)
        return {quint16((23 << 11) | (59 << 5) | 29), quint16((127 << 9) | (12 << 5) | 31)};
    return {quint16(time.hour() * 2048 + time.minute() * 32 + time.second() / 2),
            quint16((date.year() - 1980) * 512 + date.month() * 32 + date.day())};
}

// A device may take fewer bytes than offered, so this repeats until all are out. Zero counts as
// failure, or the loop might never end. `_offset` advances by what was accepted and starts from
// zero with the writer, whatever the device's own position.
void ZipWriter::write(const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = _device.write(data, size);
        if (written <= 0) {
            const auto *file = qobject_cast<QFileDevice *>(&_device);
            throw fileSystemError(QStringLiteral("Cannot write to file"), file ? file->fileName() : QString(),
                                  _device.errorString());
        }
        data += written;
        size -= written;
        _offset += quint64(written);
    }
}

// The checks come before any output, so a refused entry leaves the archive as it was and others
// can still follow.
void ZipWriter::writeEntry(const Entry &entry, const QDateTime &modified)
{
    if (_finished)
        throw KorvaneError(QStringLiteral("The archive is already complete"));
    if (entry.name.size() > 0xFFFF)
        throw KorvaneError(QStringLiteral("Entry name too long: %1").arg(QString::fromUtf8(entry.name)));
    // The data of an earlier entry is already written, so a second one of that name cannot replace it.
    for (const CentralRecord &record : _records)
        if (record.name == entry.name)
            throw KorvaneError(QStringLiteral("Duplicate entry name: %1").arg(QString::fromUtf8(entry.name)));

    CentralRecord record;
    record.name = entry.name;
    record.crc32 = entry.crc32;
    record.size = entry.size;
    record.compressedSize = entry.compressedSize();
    // Taken before the header goes out, since the central directory must point at the entry's
    // local header.
    record.offset = _offset;
    std::tie(record.time, record.date) = dosTimeDate(modified);

    // "At or above", because 0xFFFFFFFF itself is the marker that sends readers to the ZIP64
    // field. If one size reaches the limit, both move there.
    const bool zip64 = record.size >= _limits.size || record.compressedSize >= _limits.size;
    QByteArray header;
    header.reserve(30 + record.name.size() + 20);
    Fields fields(header);
    fields.u32(kLocalHeaderSignature);
    fields.u16(zip64 ? kZip64Version : kVersion);
    fields.u16(kUtf8NameFlag);
    fields.u16(kDeflate);
    fields.u16(record.time);
    fields.u16(record.date);
    fields.u32(record.crc32);
    fields.u32(zip64 ? 0xFFFFFFFFu : record.compressedSize);
    fields.u32(zip64 ? 0xFFFFFFFFu : record.size);
    fields.u16(quint64(record.name.size()));
    // Tag and length of 2 bytes each, then two sizes of 8: 20 in all, of which the inner length
    // counts 16.
    fields.u16(zip64 ? 20 : 0);
    header.append(record.name);
    if (zip64) {
        // The local form always carries both sizes.
        fields.u16(kZip64ExtraTag);
        fields.u16(16);
        // The uncompressed size comes first here, the reverse of the classic fields above.
        fields.u64(record.size);
        fields.u64(record.compressedSize);
    }
    write(header);
    for (const QByteArray &piece : entry.deflated)
        write(piece);
    // Recorded after the writes succeed, so the directory lists no entry whose data failed to go
    // out.
    _records.push_back(std::move(record));
}

// Must follow the last entry. An archive without entries is valid and comes to 22 bytes, the end
// record alone.
qint64 ZipWriter::finish()
{
    if (_finished)
        throw KorvaneError(QStringLiteral("The archive is already complete"));
    // Set before writing, so a call that fails midway cannot be repeated and add a second
    // directory.
    _finished = true;

    const quint64 directoryOffset = _offset;
    QByteArray block;
    for (const CentralRecord &record : _records) {
        const bool zip64Sizes = record.size >= _limits.size || record.compressedSize >= _limits.size;
        const bool zip64Offset = record.offset >= _limits.size;
        QByteArray extra;
        Fields extraFields(extra);
        if (zip64Sizes || zip64Offset) {
            extraFields.u16(kZip64ExtraTag);
            // Holds just the values whose classic fields carry the marker, in the fixed order
            // size, compressed size, offset. A small entry beyond the offset limit has 8 bytes
            // here, a large one beyond it 24.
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
        // Writes the directory out in portions of about 64 KiB, so many entries do not build up
        // one large buffer.
        if (block.size() >= 65536) {
            write(block);
            block.clear();
        }
    }
    write(block);
    block.clear();

    // Must be computed after the last portion is written and before the end records are.
    const quint64 directorySize = _offset - directoryOffset;
    const quint64 count = _records.size();
    // Looks at the directory's own numbers alone; an entry with ZIP64 sizes does not by itself
    // call for ZIP64 end records.
    const bool zip64 =
        count >= _limits.count || directorySize >= _limits.size || directoryOffset >= _limits.size;
    Fields fields(block);
    if (zip64) {
        // The end records are still being gathered in `block`, so `_offset` is exactly where the
        // first of them will start.
        const quint64 zip64EndOffset = _offset;
        fields.u32(kZip64EndSignature);
        // The record has 56 bytes; its signature (4) and this field (8) are not counted.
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
        fields.u64(zip64EndOffset);
        fields.u32(1);
    }
    fields.u32(kEndSignature);
    fields.u16(0);
    fields.u16(0);
    // If one value needs ZIP64, all the classic fields get the marker and readers take every
    // number from the ZIP64 record.
    fields.u16(zip64 ? 0xFFFFu : count);
    fields.u16(zip64 ? 0xFFFFu : count);
    fields.u32(zip64 ? 0xFFFFFFFFu : directorySize);
    fields.u32(zip64 ? 0xFFFFFFFFu : directoryOffset);
    fields.u16(0);
    write(block);
    return qint64(_offset);
}

qint64 writeArchive(const std::vector<std::pair<QString, QString>> &entries, const QString &archivePath,
                    const QDateTime &stamp, ZipWriter::Limits limits)
{
    // A later file of the same name replaces the earlier one's content at the earlier place.
    std::vector<std::pair<QString, QString>> files;
    files.reserve(entries.size());
    for (const auto &entry : entries) {
        // Repeated names are merged up front because writeEntry() refuses a name it has already
        // written.
        const auto same = std::find_if(files.begin(), files.end(),
                                       [&](const auto &file) { return file.first == entry.first; });
        if (same != files.end())
            same->second = entry.second;
        else
            files.push_back(entry);
    }

    QFile archive(archivePath);
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fileSystemError(QStringLiteral("Cannot open file"), archivePath, archive.errorString());
    ZipWriter writer(archive, limits);

    // Chunks are compressed ahead on other threads and gathered into entries in order. The
    // sources outlive the tasks reading them: `window` is destroyed (its futures waited for)
    // before `sources`.
    struct Task {
        std::size_t entry;
        bool lastOfEntry;
        std::future<ZipWriter::Piece> piece;
    };
    // hardware_concurrency() may return 0 when the number is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype chunkSize = cores > 1 ? kChunkSize : std::numeric_limits<qsizetype>::max();
    // 8 cores give 9 chunks in flight; from 16 cores on it stays at 17, which limits the memory
    // held by waiting pieces.
    const std::size_t chunksAhead = std::min(cores, 16u) + 1;
    std::deque<std::unique_ptr<Source>> sources;
    std::deque<Task> window;
    std::size_t nextEntry = 0;
    qsizetype nextOffset = 0;
    // Starts the next chunk, opening its file if it is the first one. A 10 MiB file gives chunks
    // of 4, 4 and 2 MiB, the third being the last. An empty file gives one empty chunk that is
    // also the last, so it still gets its entry.
    const auto launchNext = [&]() -> bool {
        if (nextEntry >= files.size())
            return false;
        if (nextOffset == 0)
            sources.push_back(std::make_unique<Source>(files[nextEntry].second));
        const QByteArrayView content = sources.back()->content;
        const qsizetype size = std::min(content.size() - nextOffset, chunkSize);
        const bool last = nextOffset + size == content.size();
        const QByteArrayView chunk = content.sliced(nextOffset, size);
        // The task captures a view, not the data, so the Source must stay until the result is
        // fetched. A future from std::async waits for its task when destroyed, which also holds
        // when an exception leaves this function.
        window.push_back({nextEntry, last, std::async(std::launch::async, [chunk, last] {
                              return ZipWriter::compressPiece(chunk, last);
                          })});
        // Back to 0 after a last chunk, which makes the next call open the next file.
        nextOffset = last ? 0 : nextOffset + size;
        nextEntry += last ? 1 : 0;
        return true;
    };

    ZipWriter::Entry entry;
    bool started = false;
    while (window.size() < chunksAhead && launchNext()) {
    }
    while (!window.empty()) {
        Task task = std::move(window.front());
        window.pop_front();
        // Waits for the oldest chunk, whatever finished before it, and rethrows an exception from
        // its worker.
        ZipWriter::Piece piece = task.piece.get();
        // Refills before the piece is handled, so workers stay busy while this thread writes.
        while (window.size() < chunksAhead && launchNext()) {
        }
        if (!started) {
            entry.name = files[task.entry].first.toUtf8();
            entry.crc32 = piece.crc32;
            started = true;
        } else {
            // Derives the CRC of the joined data from both CRCs and the second length, without
            // reading the bytes again. This works only with pieces taken in file order.
            entry.crc32 = quint32(crc32_combine(entry.crc32, piece.crc32, z_off_t(piece.size)));
        }
        entry.size += piece.size;
        entry.deflated.push_back(std::move(piece.deflated));
        // An entry is written once all its pieces are here, as its local header needs the final
        // CRC and compressed size. Its tasks are then done, and entries finish in order, so the
        // front source is the one to release.
        if (task.lastOfEntry) {
            writer.writeEntry(entry, stamp);
            entry = {};
            started = false;
            sources.pop_front();
        }
    }
    const qint64 size = writer.finish();
    // QFile buffers its output, so a full disk may show up only now; it must be checked before the
    // size is reported as success.
    if (!archive.flush())
        throw fileSystemError(QStringLiteral("Cannot write to file"), archivePath, archive.errorString());
    archive.close();
    return size;
}
