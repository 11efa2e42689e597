#pragma once

#include "payload/payload_pipeline.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

class DatabaseSnapshot;
class EnvelopeWriter;
class TableJsonRenderer;
class TableRows;

// Rows of one table, read by one extraction step.
struct TableBatch {
    int table = 0;
    bool first = false;
    bool last = false;
    QStringList columns;             // in the table's first batch
    std::shared_ptr<TableRows> rows; // none for a table the database lacks
};

// A piece of one archive entry's bytes: raw until compressed, then its DEFLATE data.
struct EntryPiece {
    quint64 sequence = 0; // over the whole archive
    int entry = 0;
    bool first = false;
    bool last = false;
    QByteArray bytes;
    quint32 crc32 = 0;
    quint64 size = 0; // uncompressed
};

// The work of each stage of the payload, a piece at a time; PayloadPipeline decides what runs
// when. Extraction, rendering and writing each keep their own state and are each called by one
// thread at a time, in order; compression by any number of threads at once. Every piece of work
// first tells the options' beforeStep hook and gives up (OperationCancelled) once a stop was
// requested.
class PayloadStages {
public:
    // `stop` ends the work at its next piece; `timeEncryption` has rendering measure the thread
    // time it spends encrypting (for an observer).
    PayloadStages(const PayloadPipeline::Options &options, std::stop_token stop, bool timeEncryption);
    ~PayloadStages();
    PayloadStages(const PayloadStages &) = delete;
    PayloadStages &operator=(const PayloadStages &) = delete;

    static int tableCount();
    static const QString &tableName(int index);

    struct Snapshot {
        double seconds = 0;
        double lockSeconds = 0;
        bool copied = false;
    };
    struct Extracted {
        std::optional<Snapshot> snapshot; // the first step takes the snapshot, and reads nothing
        std::optional<TableBatch> batch;
        // A table read whole: its index and how many rows it gave.
        std::optional<std::pair<int, std::int64_t>> tableRead;
        bool allRead = false;
    };
    Extracted extract();

    struct Rendered {
        std::vector<EntryPiece> pieces;
        bool allRendered = false;
        quint64 pieceCount = 0; // of the whole archive, so far
        double encryptSeconds = 0;
    };
    Rendered render(const TableBatch &batch);

    EntryPiece compress(EntryPiece piece) const;

    // Writes the compressed pieces, which come in order; the final call also finishes the archive
    // and gives its size.
    qint64 write(const std::vector<EntryPiece> &pieces, bool final);

    // After a failure, once no work runs any more: closes the snapshot (wiping a copy) and wipes
    // the partial archive.
    void discard();

private:
    void announce(PayloadStage stage, int table) const;
    void emitBytes(const char *data, std::size_t size);
    void pushPiece(bool last);

    const PayloadPipeline::Options &_options;
    const std::stop_token _stop;
    const bool _timeEncryption;

    // Extraction's state.
    struct {
        std::unique_ptr<DatabaseSnapshot> snapshot;
        int table = 0;
        bool tableOpen = false;
        bool firstBatch = true;
        std::int64_t rows = 0;
        QStringList columns;
    } _extract;

    // Rendering's state: the pieces of the entry being rendered.
    struct {
        std::unique_ptr<EnvelopeWriter> envelope;
        std::unique_ptr<TableJsonRenderer> json;
        QByteArray current;
        bool currentIsFirst = true;
        int entry = 0;
        quint64 nextSequence = 0;
        std::vector<EntryPiece> out;
        double encryptSeconds = 0;
        // Drawn on the caller's thread: OpenSSL gives every thread that draws its own random
        // generator, and a pool thread's is never freed.
        QByteArray key;
        std::vector<QByteArray> ivs;
    } _render;

    // Writing's state.
    struct {
        std::unique_ptr<QFile> file;
        std::unique_ptr<ZipWriter> zip;
        quint32 crc = 0;
        quint64 size = 0;
    } _write;
};

// The calling thread's CPU time in seconds (0 where the system cannot tell).
double threadCpuSeconds();
