/*
 * Makes the archive in four kinds of step: extract() reads rows in batches, render() turns a batch
 * into pieces of JSON or encrypted text, compress() deflates one piece and write() appends
 * deflated pieces to the ZIP file. Batches and pieces carry everything that passes between the
 * steps, while _extract, _render and _write hold what a step remembers from call to call. Batches
 * must therefore reach render() in the order read, and pieces must reach write() in sequence
 * order. After a failure, discard() drops what all three still hold.
 */
#include "payload/payload_stages.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "database/database_snapshot.h"
#include "database/table_data.h"
#include "payload/json_export.h"
#include "payload/payload_cipher.h"
#include "platform/file_io.h"
#include "sync/secure_delete.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <zlib.h>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

namespace {

// Rows read by one extraction step, in bytes of values.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

} // namespace

// Counts the calling thread only, so the two readings of a difference must come from one thread,
// as render() takes them.
double threadCpuSeconds()
{
#ifdef Q_OS_UNIX
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
#else
    return 0;
#endif
}

// Keeps a reference to the options, which must outlive this object. With a key, one IV per table
// is drawn up front and render() picks it by table index; without one, both stay empty.
PayloadStages::PayloadStages(const PayloadPipeline::Options &options, std::stop_token stop,
                             bool timeEncryption)
    : _options(options), _stop(std::move(stop)), _timeEncryption(timeEncryption)
{
    if (_options.encryptionKey) {
        _render.key = derivePayloadKey(*_options.encryptionKey);
        for (int i = 0; i < tableCount(); ++i)
            _render.ivs.push_back(randomIv());
    }
}

// Defined here because the unique_ptr members need the complete types, which the header only
// forward-declares.
PayloadStages::~PayloadStages() = default;

int PayloadStages::tableCount()
{
    return int(TableData::tableNames().size());
}

const QString &PayloadStages::tableName(int index)
{
    return TableData::tableNames()[index];
}

// The hook runs before the stop check, so a stop requested from inside it already ends this piece.
// Each step calls this before changing its own state.
void PayloadStages::announce(PayloadStage stage, int table) const
{
    if (_options.beforeStep)
        _options.beforeStep(stage, tableName(table));
    throwIfStopped(_stop);
}

// The first call returns no batch. A table read in three later calls gives first/last as
// true/false, false/false, false/true; one read in a single call has both true. The caller must
// end at allRead: the snapshot is gone by then, and another call would take a new one.
PayloadStages::Extracted PayloadStages::extract()
{
    Extracted out;
    if (!_extract.snapshot) {
        announce(PayloadStage::Snapshot, 0);
        QElapsedTimer timer;
        timer.start();
        _extract.snapshot = DatabaseSnapshot::take(_options.databasePath, _options.workDirectory, _stop);
        out.snapshot = Snapshot{double(timer.nsecsElapsed()) / 1e9, _extract.snapshot->lockSeconds(),
                                _extract.snapshot->mode() == DatabaseSnapshot::Mode::Copy};
        return out;
    }

    const int table = _extract.table;
    announce(PayloadStage::Extract, table);
    const QString &name = tableName(table);
    TableBatch batch;
    batch.table = table;
    if (!_extract.tableOpen) {
        if (!_extract.snapshot->openTable(name)) {
            // A table the database lacks exports as an empty list.
            batch.first = true;
            batch.last = true;
        } else {
            _extract.tableOpen = true;
            _extract.firstBatch = true;
            _extract.rows = 0;
            // Kept for the whole table: each batch's TableRows needs the columns, though only the
            // first batch passes them on to the renderer.
            _extract.columns = _extract.snapshot->columns();
        }
    }
    if (_extract.tableOpen) {
        batch.first = _extract.firstBatch;
        if (batch.first)
            batch.columns = _extract.columns;
        batch.rows = std::make_shared<TableRows>(name, _extract.columns);
        // False from readRows() means the table is exhausted; rows it added in that same call
        // still count and travel in this batch.
        batch.last = !_extract.snapshot->readRows(*batch.rows, kBatchBytes);
        _extract.firstBatch = false;
        _extract.rows += batch.rows->rowCount();
    }
    if (batch.last) {
        qCInfo(lcDatabase).noquote()
            << QStringLiteral("Extracted %1 records from %2").arg(_extract.rows).arg(name);
        out.tableRead = std::pair<int, std::int64_t>(table, _extract.rows);
        _extract.tableOpen = false;
        // Zeroed here too, so that a missing table coming next reports 0 rows and not this table's
        // count.
        _extract.rows = 0;
        if (_options.afterTableRead)
            _options.afterTableRead(name);
        // Incremented before comparing: with eleven tables, finishing index 10 makes it 11 and
        // ends extraction.
        out.allRead = ++_extract.table == tableCount();
        if (out.allRead) {
            // The copy is wiped while the rest of the payload is still being made.
            _extract.snapshot->close();
            _extract.snapshot.reset();
        }
    }
    out.batch = std::move(batch);
    return out;
}

void PayloadStages::pushPiece(bool last)
{
    EntryPiece piece;
    // Runs on across tables, so pieces compressed out of order can be put back in archive order.
    piece.sequence = _render.nextSequence++;
    piece.entry = _render.entry;
    piece.first = _render.currentIsFirst;
    piece.last = last;
    piece.bytes = std::move(_render.current);
    _render.out.push_back(std::move(piece));
    _render.current = QByteArray();
    _render.current.reserve(ZipWriter::kPieceSize);
    _render.currentIsFirst = false;
}

// Cuts the text into 4 MiB pieces. 9 MiB in one call pushes two pieces and keeps 1 MiB; exactly 8
// MiB pushes one and keeps a full one, which pushPiece(true) later sends as the last, so no empty
// piece follows it.
void PayloadStages::emitBytes(const char *data, std::size_t size)
{
    constexpr auto kPiece = std::size_t(ZipWriter::kPieceSize);
    while (size > 0) {
        // A full piece goes once more bytes are known to follow; the entry's end decides the last.
        if (std::size_t(_render.current.size()) == kPiece)
            pushPiece(false);
        // At least 1 here, since a full buffer was just replaced, so the loop always advances.
        const std::size_t part = std::min(size, kPiece - std::size_t(_render.current.size()));
        _render.current.append(data, qsizetype(part));
        data += part;
        size -= part;
    }
}

// Text flows from the JSON renderer through the envelope, if any, into emitBytes(). Renderer,
// envelope and unfinished piece survive between calls, so a batch may yield no piece at all.
PayloadStages::Rendered PayloadStages::render(const TableBatch &batch)
{
    announce(PayloadStage::Render, batch.table);
    const QString &name = tableName(batch.table);
    _render.encryptSeconds = 0;
    if (batch.first) {
        _render.entry = batch.table;
        _render.currentIsFirst = true;
        _render.current = QByteArray();
        _render.current.reserve(ZipWriter::kPieceSize);
        TableJsonRenderer::Sink sink;
        if (_options.encryptionKey) {
            // A fresh counter start for every file: one keystream must never cover two files.
            _render.envelope = std::make_unique<EnvelopeWriter>(
                _render.key, _render.ivs[std::size_t(batch.table)],
                [this](const char *data, std::size_t size) { emitBytes(data, size); });
            if (_timeEncryption)
                sink = [this](const char *data, std::size_t size) {
                    const double start = threadCpuSeconds();
                    _render.envelope->append(data, size);
                    _render.encryptSeconds += threadCpuSeconds() - start;
                };
            else
                sink = [this](const char *data, std::size_t size) { _render.envelope->append(data, size); };
        } else {
            sink = [this](const char *data, std::size_t size) { emitBytes(data, size); };
        }
        _render.json = std::make_unique<TableJsonRenderer>(name, batch.columns, currentExportTimestamp(),
                                                           std::move(sink));
    }
    if (batch.rows)
        _render.json->append(*batch.rows);
    Rendered out;
    if (batch.last) {
        // The order matters: the JSON's closing text must pass through the envelope before that is
        // finished, and the envelope's own ending must be in the buffer before the last piece is
        // pushed.
        _render.json->finish();
        if (_render.envelope) {
            const double start = _timeEncryption ? threadCpuSeconds() : 0;
            _render.envelope->finish();
            if (_timeEncryption)
                _render.encryptSeconds += threadCpuSeconds() - start;
        }
        const JsonExportStats stats = _render.json->stats();
        if (stats.invalidTextValues > 0)
            qCWarning(lcSync).noquote().nospace()
                << QStringLiteral("Replaced invalid UTF-8 in %1 text values of %2")
                       .arg(stats.invalidTextValues)
                       .arg(name);
        _render.json.reset();
        _render.envelope.reset();
        pushPiece(true);
        // Frees the buffer pushPiece() has just reserved; the next table's first batch makes its
        // own.
        _render.current = QByteArray();
        out.allRendered = batch.table + 1 == tableCount();
    }
    out.pieces = std::move(_render.out);
    _render.out.clear();
    // Numbering starts at 0, so after pieces 0, 1 and 2 this is 3; once allRendered is set, it is
    // the archive's total.
    out.pieceCount = _render.nextSequence;
    out.encryptSeconds = _render.encryptSeconds;
    return out;
}

// Changes no member, which lets several threads call it at once. Sequence, entry and the first and
// last flags pass through untouched for write().
EntryPiece PayloadStages::compress(EntryPiece piece) const
{
    announce(PayloadStage::Compress, piece.entry);
    // Ciphertext in base64 has no repeats worth finding.
    const auto content =
        _options.encryptionKey ? ZipWriter::Content::Unrepetitive : ZipWriter::Content::Repetitive;
    ZipWriter::Piece compressed = ZipWriter::compressPiece(piece.bytes, piece.last, content);
    piece.bytes = std::move(compressed.deflated);
    piece.crc32 = compressed.crc32;
    piece.size = compressed.size;
    return piece;
}

// The list must not be empty, as its front piece names the table announced. An entry may span
// several calls: its running CRC and size stay in _write.
qint64 PayloadStages::write(const std::vector<EntryPiece> &pieces, bool final)
{
    announce(PayloadStage::Write, pieces.front().entry);
    // Opened only with the first pieces, so a stop before then leaves a file already at that path
    // untouched.
    if (!_write.file) {
        _write.file = std::make_unique<QFile>(_options.archivePath);
        // Read back too: an entry that needs the ZIP64 header has its data moved.
        if (!_write.file->open(QIODevice::ReadWrite | QIODevice::Truncate, kOwnerOnlyFile))
            throw fileSystemError(QStringLiteral("Cannot open file"), _options.archivePath,
                                  _write.file->errorString());
        _write.zip = std::make_unique<ZipWriter>(*_write.file, _options.limits);
    }
    for (const EntryPiece &piece : pieces) {
        if (piece.first) {
            _write.zip->beginEntry(tableName(piece.entry) + QStringLiteral(".json"),
                                   QDateTime::currentDateTime());
            _write.crc = piece.crc32;
            _write.size = piece.size;
        } else {
            // Gives the CRC of the joined text from the two parts' CRCs and the second part's
            // uncompressed length, without reading the text again. Pieces of 4, 4 and 1 MiB bring
            // the size to 4, 8, then 9 MiB.
            _write.crc = quint32(crc32_combine(_write.crc, piece.crc32, z_off_t(piece.size)));
            _write.size += piece.size;
        }
        _write.zip->writeData(piece.bytes);
        if (piece.last)
            _write.zip->endEntry(_write.crc, _write.size);
    }
    if (!final)
        return 0;
    const qint64 size = _write.zip->finish();
    // QFile buffers writes, so an error such as a full disk may show only here.
    if (!_write.file->flush())
        throw fileSystemError(QStringLiteral("Cannot write to file"), _options.archivePath,
                              _write.file->errorString());
    _write.zip.reset();
    _write.file->close();
    // With no file held, a later discard() returns early and leaves the finished archive in place.
    _write.file.reset();
    return size;
}

void PayloadStages::discard()
{
    _extract.snapshot.reset(); // closes it, wiping a copy
    _render.json.reset();
    _render.envelope.reset();
    _render.current = QByteArray();
    _render.out.clear();
    if (!_write.file)
        return;
    // The writer goes before the file, to whose device it holds a reference.
    _write.zip.reset();
    // Closed before the wipe, so that no buffered bytes reach the disk after the zeros.
    _write.file->close();
    _write.file.reset();
    // The partial archive holds the payload: zeros over it before it goes.
    try {
        wipeFile(_options.archivePath);
    } catch (const KorvaneError &error) {
        // A failed wipe is logged and not thrown on, so discard() still returns normally.
        qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << error.text();
    }
}
