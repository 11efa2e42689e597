#pragma once

#include "database/row_counts.h"
#include "payload/payload_stage.h"
#include "payload/zip_writer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Watches a pipeline's work as it happens (PipelineProfiler adds it up). Called on the pool
// thread that did the work, one call at a time.
class PipelineObserver {
public:
    virtual ~PipelineObserver() = default;

    struct Work {
        PayloadStage stage = PayloadStage::Extract;
        double cpuSeconds = 0;     // the thread's CPU time for this piece of work
        double encryptSeconds = 0; // of which encrypting (rendering with encryption on)
        double beganAt = 0;        // wall clock, seconds from start()
        double endedAt = 0;
    };
    // After every piece of work, failed ones included.
    virtual void workDone(const Work &work) = 0;
    // The snapshot is taken: how long that took, how long SQLite's shared lock was held meanwhile,
    // and whether the database was copied (rollback-journal mode) or is read in a transaction.
    virtual void snapshotTaken(double seconds, double lockSeconds, bool copied) = 0;
    // A stage (Extract, Render or Write) is done for every table, `at` seconds from start().
    virtual void stageDone(PayloadStage stage, double at) = 0;
    // Pieces rendered and not yet written, after each piece of work.
    virtual void piecesInFlight(std::size_t count) = 0;
};

// The payload of a sync, made in one pass: one consistent snapshot of the inventory's eleven
// tables (see DatabaseSnapshot), each table rendered as its JSON file, sealed in its encrypted
// envelope unless encryption is off, and packed into the ZIP archive in table order.
//
// The stages overlap on Qt's thread pool: table k+1 is read while table k is rendered, and the
// rendered text is encrypted and compressed while later text is produced, in pieces that bounded
// queues keep few, so memory stays the same whatever the tables' sizes. Nothing waits on a queue:
// each piece of work is a short task, started when its input is ready and there is room for its
// output, so the pool's threads are never held by work that cannot go on. This class decides what
// runs when; the work itself is PayloadStages'. No table file is written; the archive and a
// rollback-journal database's snapshot copy are the only files, both in the caller's
// (owner-only) folders. The archive's bytes are those of packing the table files one after
// another (ZipWriter's streamed entries, compressed in pieces of kPieceSize; the envelopes of an
// encrypted payload as Content::Unrepetitive).
//
// A stop, a failure of any stage or the pipeline's destruction ends the work at its next piece;
// the last task to end then closes the snapshot and wipes the partial archive.
class PayloadPipeline {
public:
    struct Options {
        QString databasePath;                 // the inventory database, opened read-only
        QString workDirectory;                // owner-only folder for a snapshot copy
        QString archivePath;                  // created or replaced
        std::optional<QString> encryptionKey; // the installation's key text; none: plain JSON
        std::stop_token stop;
        // Called on a worker thread after each table has been read whole, before the next is.
        std::function<void(const QString &table)> afterTableRead;
        // Called on a worker thread as each piece of work begins, with its table (tests). The
        // snapshot is announced as Snapshot, encryption as part of Render.
        std::function<void(PayloadStage stage, const QString &table)> beforeStep;
        // Sees every piece of work (benchmarks, tests); none costs nothing.
        std::shared_ptr<PipelineObserver> observer;
        ZipWriter::Limits limits; // tests lower them
    };

    explicit PayloadPipeline(Options options);
    // Stops a pipeline still running; its work ends on its own, as after any stop.
    ~PayloadPipeline();
    PayloadPipeline(PayloadPipeline &&) noexcept = default;
    PayloadPipeline &operator=(PayloadPipeline &&) noexcept = default;

    void start();

    // Each resumes once that step's work is done for every table, and throws the pipeline's
    // failure (OperationCancelled after a stop) when it has failed. Encryption is done as the
    // text is rendered, so rendered() and encrypted() end together.
    QCoro::Task<> extracted();
    QCoro::Task<> rendered();
    QCoro::Task<> encrypted();
    // The archive's size in bytes.
    QCoro::Task<qint64> archived();
    // Resumes once none of the pipeline's work runs any more, whatever its outcome. Never throws.
    QCoro::Task<> settled();

    // How many rows each table gave, in table order; complete once extracted() has resumed.
    RowCounts rowCounts() const;

    // The stage whose work failed first (Extract also for the snapshot), once the pipeline has
    // failed; none after a stop or while all goes well.
    std::optional<PayloadStage> failedStage() const;

    class Engine;

private:
    std::shared_ptr<Engine> _engine;
};
