// DEFLATE of a real payload, the project's own ways against zlib's: the table files of an export
// of a generated inventory (plain JSON, and the envelopes of an encrypted export), cut into the
// pipeline's pieces and compressed one after another on one thread, each piece on its own and
// made joinable to the next as the archive needs. The ways take turns, round after round, each
// round in the opposite order of the one before; for each way the median over the rounds of its
// thread CPU time and wall time, and the bytes it makes.
//
//   bench_compression [--rows 1000000] [--work DIR] [--rounds 7]
//
// Plain JSON: libdeflate at level 1 joined by the block walk (the program's way) against zlib at
// level 1 ending each piece with Z_SYNC_FLUSH. Envelopes (the base64 of ciphertext): the
// literal-only code of deflate_literals (the program's way) against zlib's Z_HUFFMAN_ONLY
// (memLevel 8, zlib's default, and 9, its largest blocks), with level-1 LZ77 of both libraries
// beside them for reference; and, to show what the walk costs, libdeflate's pieces not joined.

#include "inventory_fixture.h"
#include "payload/payload_pipeline.h"
#include "payload/zip_writer.h"
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <libdeflate.h>
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

QTextStream out(stdout);

struct Piece {
    QByteArrayView bytes;
    bool last = false;
};

struct Payload {
    std::vector<QByteArray> files; // the table files, whole
    std::vector<Piece> pieces;     // views into them, as the pipeline cuts them
    qint64 size = 0;
};

// One way of compressing a piece: the DEFLATE data, joinable unless the piece is its entry's last.
using Compress = std::function<QByteArray(const Piece &)>;

struct Way {
    QString name;
    Compress compress;
    bool joinable = true; // false for a reference whose pieces are not joined
    std::vector<double> cpuSeconds = {};
    std::vector<double> wallSeconds = {};
    qint64 compressed = 0;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

quint32 le(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(at + i));
    return value;
}

QByteArray inflateRaw(QByteArrayView deflated, qsizetype size)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    QByteArray inflated(size, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef *>(inflated.data());
    stream.avail_out = uInt(inflated.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == uLong(size);
    inflateEnd(&stream);
    return whole ? inflated : QByteArray();
}

// The archive's entries, inflated by zlib: the table files as the pipeline rendered them.
std::vector<QByteArray> unpack(const QString &archivePath)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray zip = file.readAll();
    std::vector<QByteArray> files;
    qsizetype at = 0;
    while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034B50u) {
        const qsizetype compressed = le(zip, at + 18, 4);
        const qsizetype size = le(zip, at + 22, 4);
        const qsizetype data = at + 30 + le(zip, at + 26, 2) + le(zip, at + 28, 2);
        files.push_back(inflateRaw(QByteArrayView(zip).sliced(data, compressed), size));
        if (files.back().size() != size)
            return {};
        at = data + compressed;
    }
    return files;
}

Payload payload(const QString &database, const QString &work, bool encrypt)
{
    QTemporaryDir temp(work + QStringLiteral("/compression-XXXXXX"));
    PayloadPipeline::Options options;
    options.databasePath = QFileInfo(database).canonicalFilePath();
    options.workDirectory = temp.path();
    options.archivePath = temp.filePath(QStringLiteral("archive.zip"));
    if (encrypt)
        options.encryptionKey = QString::fromLatin1(QByteArray("bench-shop").toBase64());
    PayloadPipeline pipeline(options);
    pipeline.start();
    QCoro::waitFor(pipeline.archived());
    Payload result;
    result.files = unpack(options.archivePath);
    for (const QByteArray &file : result.files) {
        qsizetype at = 0;
        do {
            const qsizetype size = std::min<qsizetype>(ZipWriter::kPieceSize, file.size() - at);
            result.pieces.push_back({QByteArrayView(file).sliced(at, size), at + size == file.size()});
            at += size;
        } while (at < file.size());
        result.size += file.size();
    }
    return result;
}

// zlib, one stream per thread reset for every piece as a libdeflate compressor is kept.
QByteArray zlibDeflate(const Piece &piece, int level, int memLevel, int strategy)
{
    struct Stream {
        z_stream stream{};
        int level = -2, memLevel = 0, strategy = 0;
        ~Stream() { deflateEnd(&stream); }
    };
    static thread_local Stream state;
    if (state.level != level || state.memLevel != memLevel || state.strategy != strategy) {
        deflateEnd(&state.stream);
        state.stream = {};
        if (deflateInit2(&state.stream, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK)
            qFatal("deflateInit2 failed");
        state.level = level;
        state.memLevel = memLevel;
        state.strategy = strategy;
    } else {
        deflateReset(&state.stream);
    }
    z_stream &stream = state.stream;
    // Room for the bound and the flush's empty stored block.
    QByteArray deflated(qsizetype(deflateBound(&stream, uLong(piece.bytes.size())) + 16), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.bytes.data()));
    stream.avail_in = uInt(piece.bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    const int result = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (piece.last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        qFatal("zlib deflate failed");
    deflated.resize(qsizetype(stream.total_out));
    // The same CRC-32 as the program's way computes.
    const auto crc = quint32(libdeflate_crc32(0, piece.bytes.data(), std::size_t(piece.bytes.size())));
    asm volatile("" : : "r"(crc));
    return deflated;
}

// The joined pieces of every file inflate back to the file.
bool inflatesBack(const Payload &payload, const std::vector<QByteArray> &deflated)
{
    std::size_t piece = 0;
    for (const QByteArray &file : payload.files) {
        QByteArray joined;
        do
            joined += deflated[piece];
        while (!payload.pieces[piece++].last);
        if (inflateRaw(joined, file.size()) != file)
            return false;
    }
    return true;
}

void compare(const QString &title, const Payload &payload, std::vector<Way> ways, int rounds)
{
    for (Way &way : ways) {
        std::vector<QByteArray> deflated;
        for (const Piece &piece : payload.pieces)
            deflated.push_back(way.compress(piece));
        if (way.joinable && !inflatesBack(payload, deflated))
            qFatal("%s: the pieces do not inflate back to the files", qPrintable(way.name));
        for (const QByteArray &bytes : deflated)
            way.compressed += bytes.size();
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < ways.size(); ++turn) {
            Way &way = ways[round % 2 == 0 ? turn : ways.size() - 1 - turn];
            QElapsedTimer wall;
            wall.start();
            const double cpu = threadCpuSeconds();
            for (const Piece &piece : payload.pieces) {
                QByteArray bytes = way.compress(piece);
                asm volatile("" : : "r"(bytes.constData()) : "memory");
            }
            way.cpuSeconds.push_back(threadCpuSeconds() - cpu);
            way.wallSeconds.push_back(double(wall.nsecsElapsed()) / 1e9);
        }
    }
    out << title << ": " << payload.files.size() << " files, " << fixed(double(payload.size) / 1048576.0, 1)
        << " MiB in " << payload.pieces.size() << " pieces; median of " << rounds << " rounds" << Qt::endl;
    out << "  | way | CPU s | wall s | MB/s | compressed MiB | of the input |" << Qt::endl;
    for (const Way &way : ways) {
        const double cpu = median(way.cpuSeconds);
        out << "  | " << way.name << " | " << fixed(cpu, 3) << " ("
            << fixed(*std::min_element(way.cpuSeconds.begin(), way.cpuSeconds.end()), 3) << "–"
            << fixed(*std::max_element(way.cpuSeconds.begin(), way.cpuSeconds.end()), 3) << ") | "
            << fixed(median(way.wallSeconds), 3) << " | " << fixed(double(payload.size) / 1e6 / cpu, 0)
            << " | " << fixed(double(way.compressed) / 1048576.0, 2) << " | "
            << fixed(100.0 * double(way.compressed) / double(payload.size), 2) << " % |" << Qt::endl;
    }
}

QString database(const QString &work, qint64 rows)
{
    const QString db = work + QStringLiteral("/inventory-%1.db").arg(rows);
    if (!QFileInfo::exists(db)) {
        InventoryFixture::Options options;
        options.rows = rows;
        options.seed = 42;
        QString error;
        if (!InventoryFixture::create(db, options, &error)) {
            out << "fixture: " << error << Qt::endl;
            return {};
        }
    }
    return db;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.*=false"));
    const QStringList args = app.arguments();
    const qint64 rows = bench::option(args, QStringLiteral("--rows"), QStringLiteral("1000000")).toLongLong();
    const int rounds = bench::option(args, QStringLiteral("--rounds"), QStringLiteral("7")).toInt();
    const QString work = bench::workFolder(args);
    QDir().mkpath(work);
    const QString db = database(work, rows);
    if (db.isEmpty())
        return 1;

    const auto alone = [](const Piece &piece) {
        return ZipWriter::compressPiece(piece.bytes, true, ZipWriter::Content::Repetitive).deflated;
    };
    const auto own = [](ZipWriter::Content content) -> Compress {
        return [content](const Piece &piece) {
            return ZipWriter::compressPiece(piece.bytes, piece.last, content).deflated;
        };
    };
    const auto zlib = [](int level, int memLevel, int strategy) -> Compress {
        return [=](const Piece &piece) { return zlibDeflate(piece, level, memLevel, strategy); };
    };
    {
        const Payload plain = payload(db, work, false);
        compare(QStringLiteral("plain JSON"), plain,
                {{QStringLiteral("libdeflate level 1 + block walk"), own(ZipWriter::Content::Repetitive)},
                 {QStringLiteral("zlib level 1, Z_SYNC_FLUSH"), zlib(1, 8, Z_DEFAULT_STRATEGY)},
                 {QStringLiteral("libdeflate level 1, pieces not joined"), alone, false}},
                rounds);
    }
    {
        const Payload encrypted = payload(db, work, true);
        compare(QStringLiteral("envelopes"), encrypted,
                {{QStringLiteral("deflate_literals"), own(ZipWriter::Content::Unrepetitive)},
                 {QStringLiteral("zlib Z_HUFFMAN_ONLY, Z_SYNC_FLUSH"), zlib(1, 8, Z_HUFFMAN_ONLY)},
                 {QStringLiteral("zlib Z_HUFFMAN_ONLY memLevel 9, Z_SYNC_FLUSH"), zlib(1, 9, Z_HUFFMAN_ONLY)},
                 {QStringLiteral("libdeflate level 1 + block walk"), own(ZipWriter::Content::Repetitive)},
                 {QStringLiteral("zlib level 1, Z_SYNC_FLUSH"), zlib(1, 8, Z_DEFAULT_STRATEGY)}},
                rounds);
    }
    return 0;
}
