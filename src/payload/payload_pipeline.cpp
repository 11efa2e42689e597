#include "payload/payload_pipeline.h"

#include "app/cancellation.h"
#include "payload/payload_stages.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

#include <deque>
#include <map>
#include <mutex>

namespace {

// Batches read and not yet rendered.
constexpr std::size_t kBatchesAhead = 3;

// A task's priority on the pool: the serial stages before compression, so that the queues stay
// filled and compression, the bulk of the work, always has pieces to take; the writer first of
// all, since nothing leaves memory before it.
int priority(PayloadStage stage)
{
    switch (stage) {
    case PayloadStage::Compress:
        return 0;
    case PayloadStage::Render:
    case PayloadStage::Encrypt:
        return 1;
    case PayloadStage::Snapshot:
    case PayloadStage::Extract:
        return 2;
    case PayloadStage::Write:
        return 3;
    }
    return 0;
}

} // namespace

// The scheduler: the queues between the stages, what may start when, the waits, and the failure.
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
    std::optional<PayloadStage> failedStage() const
    {
        std::lock_guard lock(_mutex);
        return _failedStage;
    }
    RowCounts rowCounts() const
    {
        std::lock_guard lock(_mutex);
        return _rowCounts;
    }

private:
    // What a piece of work leaves: its results, applied under the lock, and how it is reported.
    struct Done {
        // Skipped when the pipeline has failed by the time the work ends.
        std::function<void()> apply;
        // What the observer is told. It is Snapshot for the Extract task that took the snapshot.
        PayloadStage reportedAs = PayloadStage::Extract;
        double encryptSeconds = 0;
    };
    using Work = std::function<Done()>;

    void launch(PayloadStage stage, Work work);
    void run(PayloadStage stage, const Work &work);
    void pump();

    const Options _options;
    std::stop_source _stop;
    // Its callback uses _stop, so it is declared after it: members are destroyed in reverse order,
    // and the callback is unregistered while _stop still exists.
    std::optional<std::stop_callback<std::function<void()>>> _forwardStop;
    // Used without the lock. The running flags keep extraction, rendering and writing to one task
    // each, while compressions run side by side.
    PayloadStages _stages;
    PipelineObserver *const _observer;
    const std::size_t _piecesAllowed;

    // Shared, under _mutex.
    mutable std::mutex _mutex;
    std::deque<TableBatch> _batches;
    std::deque<EntryPiece> _raw;
    std::map<quint64, EntryPiece> _compressed;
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
    std::optional<PayloadStage> _failedStage;
    qint64 _archiveSize = 0;
    RowCounts _rowCounts;
    QElapsedTimer _clock;

    QPromise<void> _extracted;
    QPromise<void> _rendered;
    QPromise<void> _archived;
    QPromise<void> _settled;
};

// The piece limit is two per thread and two more, so 8 threads allow 18. It is checked before a
// render starts, so the pieces of one batch can go beyond it.
PayloadPipeline::Engine::Engine(Options options)
    : _options(std::move(options)), _stages(_options, _stop.get_token(), _options.observer != nullptr),
      _observer(_options.observer.get()),
      _piecesAllowed(std::size_t(std::max(2, QThreadPool::globalInstance()->maxThreadCount())) * 2 + 2)
{
    for (QPromise<void> *promise : {&_extracted, &_rendered, &_archived, &_settled})
        promise->start();
    // Runs at once if the caller's token is already stopped.
    _forwardStop.emplace(_options.stop, std::function<void()>([this] { _stop.request_stop(); }));
}

void PayloadPipeline::Engine::start()
{
    std::lock_guard lock(_mutex);
    if (_started)
        return;
    _started = true;
    // Started before the first launch, because tasks read the clock without the lock.
    _clock.start();
    pump();
}

// Called under the lock. The task shares ownership of the engine, so the bare this inside the work
// stays valid after the PayloadPipeline is gone.
void PayloadPipeline::Engine::launch(PayloadStage stage, Work work)
{
    ++_tasksRunning;
    QtConcurrent::task([self = shared_from_this(), stage, work = std::move(work)] { self->run(stage, work); })
        .withPriority(priority(stage))
        .spawn(QtConcurrent::FutureResult::Ignore);
}

// Starts whatever can go on now. Called under the lock, after every piece of work.
void PayloadPipeline::Engine::pump()
{
    if (_failure)
        return;
    if (!_writeRunning && _compressed.count(_nextToWrite)) {
        std::vector<EntryPiece> pieces;
        for (auto it = _compressed.find(_nextToWrite);
             it != _compressed.end() && it->first == _nextToWrite + pieces.size(); it = _compressed.erase(it))
            pieces.push_back(std::move(it->second));
        const bool final = _renderDone && _nextToWrite + pieces.size() == _pieceCount;
        _writeRunning = true;
        launch(PayloadStage::Write, [this, pieces = std::move(pieces), final] {
            const qint64 size = _stages.write(pieces, final);
            return Done{[this, count = pieces.size(), final, size] {
                            _nextToWrite += count;
                            _piecesInFlight -= count;
                            if (final) {
                                _archiveDone = true;
                                _archiveSize = size;
                            }
                        },
                        PayloadStage::Write};
        });
    }
    if (!_extractRunning && !_extractDone && _batches.size() < kBatchesAhead) {
        _extractRunning = true;
        launch(PayloadStage::Extract, [this] {
            PayloadStages::Extracted out = _stages.extract();
            const PayloadStage kind = out.snapshot ? PayloadStage::Snapshot : PayloadStage::Extract;
            return Done{[this, out = std::move(out)]() mutable {
                            if (out.snapshot && _observer)
                                _observer->snapshotTaken(out.snapshot->seconds, out.snapshot->lockSeconds,
                                                         out.snapshot->copied);
                            if (out.tableRead)
                                _rowCounts.tables.append(
                                    {PayloadStages::tableName(out.tableRead->first), out.tableRead->second});
                            if (out.batch)
                                _batches.push_back(std::move(*out.batch));
                            if (out.allRead)
                                _extractDone = true;
                        },
                        kind};
        });
    }
    if (!_renderRunning && !_batches.empty() && _piecesInFlight < _piecesAllowed) {
        TableBatch batch = std::move(_batches.front());
        _batches.pop_front();
        _renderRunning = true;
        launch(PayloadStage::Render, [this, batch = std::move(batch)] {
            PayloadStages::Rendered out = _stages.render(batch);
            const double encrypting = out.encryptSeconds;
            return Done{[this, out = std::move(out)]() mutable {
                            _piecesInFlight += out.pieces.size();
                            for (EntryPiece &piece : out.pieces)
                                _raw.push_back(std::move(piece));
                            if (out.allRendered) {
                                _renderDone = true;
                                _pieceCount = out.pieceCount;
                            }
                        },
                        PayloadStage::Render, encrypting};
        });
    }
    while (!_raw.empty()) {
        EntryPiece piece = std::move(_raw.front());
        _raw.pop_front();
        launch(PayloadStage::Compress, [this, piece = std::move(piece)]() mutable {
            EntryPiece compressed = _stages.compress(std::move(piece));
            return Done{[this, compressed = std::move(compressed)]() mutable {
                            const quint64 sequence = compressed.sequence;
                            _compressed.emplace(sequence, std::move(compressed));
                        },
                        PayloadStage::Compress};
        });
    }
}

void PayloadPipeline::Engine::run(PayloadStage stage, const Work &work)
{
    const double cpuStart = _observer ? threadCpuSeconds() : 0;
    const qint64 wallStart = _observer ? _clock.nsecsElapsed() : 0;
    Done done;
    done.reportedAs = stage;
    std::exception_ptr error;
    try {
        done = work();
    } catch (...) {
        error = std::current_exception();
    }

    bool extracted = false;
    bool rendered = false;
    bool archived = false;
    bool cleanUp = false;
    {
        std::lock_guard lock(_mutex);
        --_tasksRunning;
        // Goes by the stage the task was launched as, not by reportedAs, so a snapshot clears the
        // extract flag too. The flag must be down before pump(), or that stage would not be
        // launched again.
        switch (stage) {
        case PayloadStage::Snapshot:
        case PayloadStage::Extract:
            _extractRunning = false;
            break;
        case PayloadStage::Render:
        case PayloadStage::Encrypt:
            _renderRunning = false;
            break;
        case PayloadStage::Write:
            _writeRunning = false;
            break;
        case PayloadStage::Compress:
            break;
        }
        if (_observer)
            _observer->workDone({done.reportedAs, threadCpuSeconds() - cpuStart, done.encryptSeconds,
                                 double(wallStart) / 1e9, double(_clock.nsecsElapsed()) / 1e9});

        // Compared with the flags after apply() to find the one task that completed a step.
        const bool wasExtracted = _extractDone;
        const bool wasRendered = _renderDone;
        const bool wasArchived = _archiveDone;
        // Only the first failure is kept. A stop counts as one, but leaves _failedStage empty.
        if (error && !_failure) {
            _failure = error;
            try {
                std::rethrow_exception(error);
            } catch (const OperationCancelled &) {
            } catch (...) {
                _failedStage = stage;
            }
        } else if (!_failure && done.apply) {
            done.apply();
        }
        // Follows apply(), whose results decide what can start.
        pump();
        if (_observer)
            _observer->piecesInFlight(_piecesInFlight);
        if (!_failure) {
            extracted = _extractDone && !wasExtracted;
            rendered = _renderDone && !wasRendered;
            archived = _archiveDone && !wasArchived;
            if (_observer) {
                const double now = double(_clock.nsecsElapsed()) / 1e9;
                if (extracted)
                    _observer->stageDone(PayloadStage::Extract, now);
                if (rendered)
                    _observer->stageDone(PayloadStage::Render, now);
                if (archived)
                    _observer->stageDone(PayloadStage::Write, now);
            }
        } else if (_tasksRunning == 0 && !_cleanedUp) {
            _cleanedUp = true;
            cleanUp = true;
        }
    }
    if (cleanUp) {
        // No task runs any more and none will start: the stages are this thread's alone.
        _batches.clear();
        _raw.clear();
        _compressed.clear();
        // Comes before the promises, so whoever awaits settled() resumes after the cleanup.
        _stages.discard();
        // Wakes the waiters of steps that will never be done as well; rethrowFailure() then tells
        // them why. A promise that was finished earlier just stays finished.
        for (QPromise<void> *promise : {&_extracted, &_rendered, &_archived, &_settled})
            promise->finish();
        return;
    }
    // Finished outside the lock, because a resumed waiter takes _mutex in rethrowFailure().
    if (extracted)
        _extracted.finish();
    if (rendered)
        _rendered.finish();
    if (archived) {
        _archived.finish();
        _settled.finish();
    }
}

// Throws for a step that went well, too, if another has failed by the time its waiter resumes.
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

PayloadPipeline::PayloadPipeline(Options options) : _engine(std::make_shared<Engine>(std::move(options))) {}

PayloadPipeline::~PayloadPipeline()
{
    // Null after a move. The request does not wait: running tasks keep the engine alive and clean
    // up themselves.
    if (_engine)
        _engine->requestStop();
}

void PayloadPipeline::start()
{
    _engine->start();
}

QCoro::Task<> PayloadPipeline::extracted()
{
    // The coroutine holds its own reference, as the PayloadPipeline may be destroyed during the
    // wait.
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
    // Without start() no task would ever finish the promise, and the wait would not end.
    if (!engine->started())
        co_return;
    QFuture<void> done = engine->settledFuture();
    co_await done;
}

RowCounts PayloadPipeline::rowCounts() const
{
    return _engine->rowCounts();
}

std::optional<PayloadStage> PayloadPipeline::failedStage() const
{
    return _engine->failedStage();
}
