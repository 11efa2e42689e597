#pragma once

#include "payload/zip_writer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// The payload of a sync, made in one pass: one consistent snapshot of the inventory's eleven
// tables (see DatabaseSnapshot), each table rendered as its JSON file, sealed in its encrypted
// envelope unless encryption is off, and packed into the ZIP archive in table order.
//
// The stages overlap on Qt's thread pool: table k+1 is read while table k is rendered, and the
// rendered text is encrypted and compressed while later text is produced, in pieces that bounded
// queues keep few, so memory stays the same whatever the tables' sizes. Nothing waits on a queue:
// each piece of work is a short task, started when its input is ready and there is room for its
// output, so the pool's threads are never held by work that cannot go on. No table file is
// written; the archive and a rollback-journal database's snapshot copy are the only files, both
// in the caller's (owner-only) folders. The archive's bytes are those of packing the table files
// one after another (ZipWriter's streamed entries, compressed in pieces of kPieceSize; the
// envelopes of an encrypted payload as Content::Unrepetitive).
//
// A stop, a failure of any stage or the pipeline's destruction ends the work at its next piece;
// the last task to end then closes the snapshot and wipes the partial archive.
class PayloadPipeline {
public:
    // The kinds of work, each done a piece (a batch of rows, a piece of an entry) at a time.
    enum class Step { Snapshot, Extract, Render, Compress, Write };

    struct Options {
        QString databasePath;                 // the inventory database, opened read-only
        QString workDirectory;                // owner-only folder for a snapshot copy
        QString archivePath;                  // created or replaced
        std::optional<QString> encryptionKey; // the installation's key text; none: plain JSON
        std::stop_token stop;
        // Called on a worker thread after each table has been read whole, before the next is.
        std::function<void(const QString &table)> afterTableRead;
        // Called on a worker thread as each piece of work begins, with its table (tests).
        std::function<void(Step step, const QString &table)> beforeStep;
        ZipWriter::Limits limits; // tests lower them
    };

    // Where the time went: thread CPU seconds per stage, summed and per pool thread.
    struct Profile {
        enum Stage { Extract, Render, Encrypt, Compress, Write, StageCount };
        std::array<double, StageCount> cpuSeconds{};
        std::array<int, StageCount> tasks{};
        std::vector<std::array<double, StageCount>> threadCpuSeconds;
        double snapshotSeconds = 0; // taking the snapshot (a copy in rollback-journal mode)
        double lockSeconds = 0;     // SQLite's shared lock held meanwhile
        bool copied = false;
        // Seconds from start() to the end of each step's work.
        double extractedAt = 0;
        double renderedAt = 0;
        double archivedAt = 0;
        std::size_t mostPiecesInFlight = 0;
        // Every piece of work: its pool thread, stage and seconds from start() (wall clock).
        struct Span {
            std::size_t thread = 0;
            Stage stage = Extract;
            double begin = 0;
            double end = 0;
        };
        std::vector<Span> spans;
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

    Profile profile() const;

    class Engine;

private:
    std::shared_ptr<Engine> _engine;
};
