#include "payload/payload_pipeline.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "database/database_snapshot.h"
#include "database/table_data.h"
#include "payload/json_export.h"
#include "payload/payload_cipher.h"
#include "platform/file_io.h"
#include "sync/secure_delete.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <zlib.h>

#include <deque>
#include <map>
#include <mutex>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

namespace {

using Profile = PayloadPipeline::Profile;

// The task kinds, their number also their priority on the pool: the serial stages first, so
// that the queues stay filled and compression, the bulk of the work, always has pieces to take.
enum class Stage { Compress = 0, Render = 1, Extract = 2, Write = 3 };

// Rows read by one extraction step, in bytes of values.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
// Batches read and not yet rendered.
constexpr std::size_t kBatchesAhead = 3;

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

// Rows of one table, read by one extraction step.
struct Batch {
    int table = 0;
    bool first = false;
    bool last = false;
    QStringList columns;             // in the table's first batch
    std::shared_ptr<TableRows> rows; // none for a table the database lacks
};

// A piece of one archive entry's bytes: raw until compressed, then its DEFLATE data.
struct Piece {
    quint64 sequence = 0; // over the whole archive
    int entry = 0;
    bool first = false;
    bool last = false;
    QByteArray bytes;
    quint32 crc32 = 0;
    quint64 size = 0; // uncompressed
};

const QString &tableName(int index)
{
    return TableData::tableNames()[index];
}

} // namespace

class PayloadPipeline::Engine : public std::enable_shared_from_this<PayloadPipeline::Engine> {
public:
    explicit Engine(Options options);

    void start();
    void requestStop() { _stop.request_stop(); }

    QFuture<void> extractedFuture() const { return _extracted.future(); }
    QFuture<void> renderedFuture() const { return _rendered.future(); }
    QFuture<void> archivedFuture() const { return _archived.future(); }
    QFuture<void> settledFuture() const { return _settled.future(); }

    bool started() const
    {
        std::lock_guard lock(_mutex);
        return _started;
    }
    void rethrowFailure() const;
    qint64 archiveSize() const;
    Profile profile() const;

private:
    using Apply = std::function<void()>; // the step's results, applied under the lock
    using Work = std::function<Apply()>;

    void launch(Stage stage, Work work);
    // Announces a piece of work to the test hook, then gives up if a stop was requested.
    void begin(Step step, int table) const
    {
        if (_options.beforeStep)
            _options.beforeStep(step, tableName(table));
        throwIfStopped(_stop.get_token());
    }
    void run(Stage stage, const Work &work);
    void pump();
    void cleanUpAfterFailure();

    Apply extractStep();
    Apply renderStep(const Batch &batch);
    Apply compressStep(Piece piece);
    Apply writeStep(const std::vector<Piece> &pieces, bool final);

    // Render state: the pieces of the entry being rendered.
    void emitBytes(const char *data, std::size_t size);
    void pushPiece(bool last);

    const Options _options;
    std::stop_source _stop;
    std::optional<std::stop_callback<std::function<void()>>> _forwardStop;
    const std::size_t _piecesAllowed;

    // Owned by the running extraction step (one at a time).
    struct {
        std::unique_ptr<DatabaseSnapshot> snapshot;
        int table = 0;
        bool tableOpen = false;
        bool firstBatch = true;
        std::int64_t rows = 0;
        QStringList columns;
    } _extract;

    // Owned by the running render step (one at a time).
    struct {
        std::unique_ptr<EnvelopeWriter> envelope;
        std::unique_ptr<TableJsonRenderer> json;
        QByteArray current;
        bool currentIsFirst = true;
        int entry = 0;
        quint64 nextSequence = 0;
        std::vector<Piece> out;
        double encryptCpu = 0;
        // Drawn on the caller's thread: OpenSSL gives every thread that draws its own random
        // generator, and a pool thread's is never freed.
        QByteArray key;
        std::vector<QByteArray> ivs;
    } _render;

    // Owned by the running write step (one at a time).
    struct {
        std::unique_ptr<QFile> file;
        std::unique_ptr<ZipWriter> zip;
        quint32 crc = 0;
        quint64 size = 0;
    } _write;

    // Shared, under _mutex.
    mutable std::mutex _mutex;
    std::deque<Batch> _batches;
    std::deque<Piece> _raw;
    std::map<quint64, Piece> _compressed;
    quint64 _nextToWrite = 0;
    quint64 _pieceCount = 0; // known once rendering is done
    std::size_t _piecesInFlight = 0;
    bool _extractRunning = false;
    bool _renderRunning = false;
    bool _writeRunning = false;
    bool _extractDone = false;
    bool _renderDone = false;
    bool _archiveDone = false;
    bool _started = false;
    bool _cleanedUp = false;
    int _tasksRunning = 0;
    std::exception_ptr _failure;
    qint64 _archiveSize = 0;
    Profile _profile;
    std::map<Qt::HANDLE, std::size_t> _threads;
    QElapsedTimer _clock;

    QPromise<void> _extracted;
    QPromise<void> _rendered;
    QPromise<void> _archived;
    QPromise<void> _settled;
};

PayloadPipeline::Engine::Engine(Options options)
    : _options(std::move(options)),
      _piecesAllowed(std::size_t(std::max(2, QThreadPool::globalInstance()->maxThreadCount())) * 2 + 2)
{
    for (QPromise<void> *promise : {&_extracted, &_rendered, &_archived, &_settled})
        promise->start();
    if (_options.encryptionKey) {
        _render.key = derivePayloadKey(*_options.encryptionKey);
        for (qsizetype i = 0; i < TableData::tableNames().size(); ++i)
            _render.ivs.push_back(randomIv());
    }
    _forwardStop.emplace(_options.stop, std::function<void()>([this] { _stop.request_stop(); }));
}

void PayloadPipeline::Engine::start()
{
    std::lock_guard lock(_mutex);
    if (_started)
        return;
    _started = true;
    _clock.start();
    pump();
}

void PayloadPipeline::Engine::launch(Stage stage, Work work)
{
    ++_tasksRunning;
    QtConcurrent::task([self = shared_from_this(), stage, work = std::move(work)] { self->run(stage, work); })
        .withPriority(int(stage))
        .spawn(QtConcurrent::FutureResult::Ignore);
}

// Starts whatever can go on now. Called under the lock, after every step.
void PayloadPipeline::Engine::pump()
{
    if (_failure)
        return;
    if (!_writeRunning && _compressed.count(_nextToWrite)) {
        std::vector<Piece> pieces;
        for (auto it = _compressed.find(_nextToWrite);
             it != _compressed.end() && it->first == _nextToWrite + pieces.size(); it = _compressed.erase(it))
            pieces.push_back(std::move(it->second));
        const bool final = _renderDone && _nextToWrite + pieces.size() == _pieceCount;
        _writeRunning = true;
        launch(Stage::Write, [this, pieces = std::move(pieces), final] { return writeStep(pieces, final); });
    }
    if (!_extractRunning && !_extractDone && _batches.size() < kBatchesAhead) {
        _extractRunning = true;
        launch(Stage::Extract, [this] { return extractStep(); });
    }
    if (!_renderRunning && !_batches.empty() && _piecesInFlight < _piecesAllowed) {
        Batch batch = std::move(_batches.front());
        _batches.pop_front();
        _renderRunning = true;
        launch(Stage::Render, [this, batch = std::move(batch)] { return renderStep(batch); });
    }
    while (!_raw.empty()) {
        Piece piece = std::move(_raw.front());
        _raw.pop_front();
        launch(Stage::Compress, [this, piece = std::move(piece)] { return compressStep(piece); });
    }
}

void PayloadPipeline::Engine::run(Stage stage, const Work &work)
{
    const double cpuStart = threadCpuSeconds();
    const qint64 wallStart = _clock.nsecsElapsed();
    Apply apply;
    std::exception_ptr error;
    try {
        apply = work();
    } catch (...) {
        error = std::current_exception();
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    const qint64 wallEnd = _clock.nsecsElapsed();

    bool extracted = false;
    bool rendered = false;
    bool archived = false;
    bool cleanUp = false;
    {
        std::lock_guard lock(_mutex);
        --_tasksRunning;
        switch (stage) {
        case Stage::Extract:
            _extractRunning = false;
            break;
        case Stage::Render:
            _renderRunning = false;
            break;
        case Stage::Write:
            _writeRunning = false;
            break;
        case Stage::Compress:
            break;
        }
        const auto [index, added] = _threads.try_emplace(QThread::currentThreadId(), _threads.size());
        if (added)
            _profile.threadCpuSeconds.emplace_back();
        static constexpr Profile::Stage kProfiled[] = {Profile::Compress, Profile::Render, Profile::Extract,
                                                       Profile::Write};
        const Profile::Stage profiled = kProfiled[int(stage)];
        double own = cpu;
        if (stage == Stage::Render) {
            own -= _render.encryptCpu;
            _profile.cpuSeconds[Profile::Encrypt] += _render.encryptCpu;
            _profile.threadCpuSeconds[index->second][Profile::Encrypt] += _render.encryptCpu;
            _render.encryptCpu = 0;
        }
        _profile.cpuSeconds[profiled] += own;
        _profile.threadCpuSeconds[index->second][profiled] += own;
        _profile.spans.push_back({index->second, profiled, double(wallStart) / 1e9, double(wallEnd) / 1e9});
        ++_profile.tasks[profiled];

        const bool wasExtracted = _extractDone;
        const bool wasRendered = _renderDone;
        const bool wasArchived = _archiveDone;
        if (error && !_failure)
            _failure = error;
        else if (!_failure && apply)
            apply();
        pump();
        _profile.mostPiecesInFlight = std::max(_profile.mostPiecesInFlight, _piecesInFlight);
        const double now = double(_clock.nsecsElapsed()) / 1e9;
        if (!_failure) {
            extracted = _extractDone && !wasExtracted;
            rendered = _renderDone && !wasRendered;
            archived = _archiveDone && !wasArchived;
            if (extracted)
                _profile.extractedAt = now;
            if (rendered)
                _profile.renderedAt = now;
            if (archived)
                _profile.archivedAt = now;
        } else if (_tasksRunning == 0 && !_cleanedUp) {
            _cleanedUp = true;
            cleanUp = true;
        }
    }
    if (cleanUp) {
        // No task runs any more and none will start: the state is this thread's alone.
        cleanUpAfterFailure();
        for (QPromise<void> *promise : {&_extracted, &_rendered, &_archived, &_settled})
            promise->finish();
        return;
    }
    if (extracted)
        _extracted.finish();
    if (rendered)
        _rendered.finish();
    if (archived) {
        _archived.finish();
        _settled.finish();
    }
}

void PayloadPipeline::Engine::cleanUpAfterFailure()
{
    _extract.snapshot.reset(); // closes it, wiping a copy
    _render.json.reset();
    _render.envelope.reset();
    _render.current = QByteArray();
    _render.out.clear();
    _batches.clear();
    _raw.clear();
    _compressed.clear();
    if (!_write.file)
        return;
    _write.zip.reset();
    _write.file->close();
    _write.file.reset();
    // The partial archive holds the payload: zeros over it before it goes.
    try {
        wipeFile(_options.archivePath);
    } catch (const KorvaneError &error) {
        qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << error.text();
    }
}

PayloadPipeline::Engine::Apply PayloadPipeline::Engine::extractStep()
{
    const std::stop_token stop = _stop.get_token();
    if (!_extract.snapshot) {
        begin(Step::Snapshot, 0);
        QElapsedTimer timer;
        timer.start();
        _extract.snapshot = DatabaseSnapshot::take(_options.databasePath, _options.workDirectory, stop);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double lock = _extract.snapshot->lockSeconds();
        const bool copied = _extract.snapshot->mode() == DatabaseSnapshot::Mode::Copy;
        return [this, seconds, lock, copied] {
            _profile.snapshotSeconds = seconds;
            _profile.lockSeconds = lock;
            _profile.copied = copied;
        };
    }

    const int table = _extract.table;
    begin(Step::Extract, table);
    const QString &name = tableName(table);
    Batch batch;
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
            _extract.columns = _extract.snapshot->columns();
        }
    }
    if (_extract.tableOpen) {
        batch.first = _extract.firstBatch;
        if (batch.first)
            batch.columns = _extract.columns;
        batch.rows = std::make_shared<TableRows>(name, _extract.columns);
        batch.last = !_extract.snapshot->readRows(*batch.rows, kBatchBytes);
        _extract.firstBatch = false;
        _extract.rows += batch.rows->rowCount();
    }
    bool done = false;
    if (batch.last) {
        qCInfo(lcDatabase).noquote()
            << QStringLiteral("Extracted %1 records from %2").arg(_extract.rows).arg(name);
        _extract.tableOpen = false;
        _extract.rows = 0;
        if (_options.afterTableRead)
            _options.afterTableRead(name);
        done = ++_extract.table == int(TableData::tableNames().size());
        if (done) {
            // The copy is wiped while the rest of the payload is still being made.
            _extract.snapshot->close();
            _extract.snapshot.reset();
        }
    }
    return [this, batch = std::move(batch), done] {
        _batches.push_back(batch);
        if (done)
            _extractDone = true;
    };
}

void PayloadPipeline::Engine::pushPiece(bool last)
{
    Piece piece;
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

void PayloadPipeline::Engine::emitBytes(const char *data, std::size_t size)
{
    constexpr auto kPiece = std::size_t(ZipWriter::kPieceSize);
    while (size > 0) {
        // A full piece goes once more bytes are known to follow; the entry's end decides the last.
        if (std::size_t(_render.current.size()) == kPiece)
            pushPiece(false);
        const std::size_t part = std::min(size, kPiece - std::size_t(_render.current.size()));
        _render.current.append(data, qsizetype(part));
        data += part;
        size -= part;
    }
}

PayloadPipeline::Engine::Apply PayloadPipeline::Engine::renderStep(const Batch &batch)
{
    begin(Step::Render, batch.table);
    const QString &name = tableName(batch.table);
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
            sink = [this](const char *data, std::size_t size) {
                const double start = threadCpuSeconds();
                _render.envelope->append(data, size);
                _render.encryptCpu += threadCpuSeconds() - start;
            };
        } else {
            sink = [this](const char *data, std::size_t size) { emitBytes(data, size); };
        }
        _render.json = std::make_unique<TableJsonRenderer>(name, batch.columns, currentExportTimestamp(),
                                                           std::move(sink));
    }
    if (batch.rows)
        _render.json->append(*batch.rows);
    bool done = false;
    if (batch.last) {
        _render.json->finish();
        if (_render.envelope) {
            const double start = threadCpuSeconds();
            _render.envelope->finish();
            _render.encryptCpu += threadCpuSeconds() - start;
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
        _render.current = QByteArray();
        done = batch.table + 1 == int(TableData::tableNames().size());
    }
    std::vector<Piece> pieces = std::move(_render.out);
    _render.out.clear();
    const quint64 pieceCount = _render.nextSequence;
    return [this, pieces = std::move(pieces), done, pieceCount] {
        for (const Piece &piece : pieces)
            _raw.push_back(piece);
        _piecesInFlight += pieces.size();
        if (done) {
            _renderDone = true;
            _pieceCount = pieceCount;
        }
    };
}

PayloadPipeline::Engine::Apply PayloadPipeline::Engine::compressStep(Piece piece)
{
    begin(Step::Compress, piece.entry);
    // Ciphertext in base64 has no repeats worth finding.
    const auto content =
        _options.encryptionKey ? ZipWriter::Content::Unrepetitive : ZipWriter::Content::Repetitive;
    ZipWriter::Piece compressed = ZipWriter::compressPiece(piece.bytes, piece.last, content);
    piece.bytes = std::move(compressed.deflated);
    piece.crc32 = compressed.crc32;
    piece.size = compressed.size;
    return [this, piece = std::move(piece)] { _compressed.emplace(piece.sequence, piece); };
}

PayloadPipeline::Engine::Apply PayloadPipeline::Engine::writeStep(const std::vector<Piece> &pieces,
                                                                  bool final)
{
    begin(Step::Write, pieces.front().entry);
    if (!_write.file) {
        _write.file = std::make_unique<QFile>(_options.archivePath);
        // Read back too: an entry that needs the ZIP64 header has its data moved.
        if (!_write.file->open(QIODevice::ReadWrite | QIODevice::Truncate, kOwnerOnlyFile))
            throw fileSystemError(QStringLiteral("Cannot open file"), _options.archivePath,
                                  _write.file->errorString());
        _write.zip = std::make_unique<ZipWriter>(*_write.file, _options.limits);
    }
    for (const Piece &piece : pieces) {
        if (piece.first) {
            _write.zip->beginEntry(tableName(piece.entry) + QStringLiteral(".json"),
                                   QDateTime::currentDateTime());
            _write.crc = piece.crc32;
            _write.size = piece.size;
        } else {
            _write.crc = quint32(crc32_combine(_write.crc, piece.crc32, z_off_t(piece.size)));
            _write.size += piece.size;
        }
        _write.zip->writeData(piece.bytes);
        if (piece.last)
            _write.zip->endEntry(_write.crc, _write.size);
    }
    qint64 size = 0;
    if (final) {
        size = _write.zip->finish();
        if (!_write.file->flush())
            throw fileSystemError(QStringLiteral("Cannot write to file"), _options.archivePath,
                                  _write.file->errorString());
        _write.zip.reset();
        _write.file->close();
        _write.file.reset();
    }
    return [this, count = pieces.size(), final, size] {
        _nextToWrite += count;
        _piecesInFlight -= count;
        if (final) {
            _archiveDone = true;
            _archiveSize = size;
        }
    };
}

void PayloadPipeline::Engine::rethrowFailure() const
{
    std::lock_guard lock(_mutex);
    if (_failure)
        std::rethrow_exception(_failure);
}

qint64 PayloadPipeline::Engine::archiveSize() const
{
    std::lock_guard lock(_mutex);
    return _archiveSize;
}

PayloadPipeline::Profile PayloadPipeline::Engine::profile() const
{
    std::lock_guard lock(_mutex);
    return _profile;
}

PayloadPipeline::PayloadPipeline(Options options) : _engine(std::make_shared<Engine>(std::move(options))) {}

PayloadPipeline::~PayloadPipeline()
{
    if (_engine)
        _engine->requestStop();
}

void PayloadPipeline::start()
{
    _engine->start();
}

QCoro::Task<> PayloadPipeline::extracted()
{
    const std::shared_ptr<Engine> engine = _engine;
    QFuture<void> done = engine->extractedFuture();
    co_await done;
    engine->rethrowFailure();
}

QCoro::Task<> PayloadPipeline::rendered()
{
    const std::shared_ptr<Engine> engine = _engine;
    QFuture<void> done = engine->renderedFuture();
    co_await done;
    engine->rethrowFailure();
}

QCoro::Task<> PayloadPipeline::encrypted()
{
    return rendered();
}

QCoro::Task<qint64> PayloadPipeline::archived()
{
    const std::shared_ptr<Engine> engine = _engine;
    QFuture<void> done = engine->archivedFuture();
    co_await done;
    engine->rethrowFailure();
    co_return engine->archiveSize();
}

QCoro::Task<> PayloadPipeline::settled()
{
    const std::shared_ptr<Engine> engine = _engine;
    if (!engine->started())
        co_return;
    QFuture<void> done = engine->settledFuture();
    co_await done;
}

PayloadPipeline::Profile PayloadPipeline::profile() const
{
    return _engine->profile();
}
