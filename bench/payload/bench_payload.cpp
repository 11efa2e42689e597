// Throughput of the payload steps of a sync on synthetic tables: JSON rendering, envelope
// encryption and DEFLATE. Sizes are the bytes each step reads or writes, so MB/s compares
// directly with the disk and the other steps.
#include "payload/deflate_join.h"
#include "payload/json_export.h"
#include "payload/payload_cipher.h"
#include "payload/zip_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Rows shaped like the inventory's biggest table: ids, quantities and prices, short texts
// with accents, dates and some nulls.
TableRows syntheticTable(std::int64_t rows)
{
    TableRows table(QStringLiteral("operation_items"),
                    {QStringLiteral("id"), QStringLiteral("operation_id"), QStringLiteral("item_id"),
                     QStringLiteral("quantity"), QStringLiteral("unit_price"), QStringLiteral("name"),
                     QStringLiteral("note"), QStringLiteral("created_at")});
    const char *names[] = {"Caf\xC3\xA9 moulu 250g", "Th\xC3\xA9 vert \"bio\"", "Savon de Marseille",
                           "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                           "e",
                           "Huile d'olive 1L"};
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    char date[32];
    for (std::int64_t i = 0; i < rows; ++i) {
        table.appendInteger(i + 1);
        table.appendInteger(std::int64_t(next() % 200000));
        table.appendInteger(std::int64_t(next() % 5000));
        table.appendReal(double(next() % 1000) / 4.0);
        table.appendReal(double(next() % 1000000) / 100.0 + 0.01);
        table.appendText(names[next() % 5]);
        if (next() % 3 == 0)
            table.appendNull();
        else
            table.appendText("Livraison du matin\nv\xC3\xA9rifi\xC3\xA9"
                             "e");
        const int length =
            std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:%02d:%02d.000", int(next() % 12 + 1),
                          int(next() % 28 + 1), int(next() % 24), int(next() % 60), int(next() % 60));
        table.appendText(std::string_view(date, std::size_t(length)));
        table.endRow();
    }
    return table;
}

struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/korvane-bench-XXXXXX")};
    TableRows table = syntheticTable(1000000);
    QString jsonPath = dir.filePath(QStringLiteral("operation_items.json"));
    QByteArray json;
    QByteArray key = derivePayloadKey(QStringLiteral("Y2xpZW50LTE="));

    Fixture()
    {
        writeTableJsonFile(table, jsonPath, currentExportTimestamp());
        QFile file(jsonPath);
        file.open(QIODevice::ReadOnly);
        json = file.readAll();
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void BM_JsonRender(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString path = f.dir.filePath(QStringLiteral("render.json"));
    for (auto _ : state)
        writeTableJsonFile(f.table, path, currentExportTimestamp());
    state.SetBytesProcessed(qint64(state.iterations()) * f.json.size());
    state.counters["rows"] = double(f.table.rowCount());
}
BENCHMARK(BM_JsonRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptEnvelopeInMemory(benchmark::State &state)
{
    Fixture &f = fixture();
    const QByteArray iv = randomIv();
    for (auto _ : state)
        benchmark::DoNotOptimize(encryptToEnvelope(f.json, f.key, iv));
    state.SetBytesProcessed(qint64(state.iterations()) * f.json.size());
}
BENCHMARK(BM_EncryptEnvelopeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// One core compressing 4 MiB pieces of the JSON (range 0: 0) or of its envelope (1), as the
// last piece of an entry (range 1: 0) or joinable to the next (1), which adds the block walk.
void BM_CompressPieces(benchmark::State &state)
{
    Fixture &f = fixture();
    const QByteArray input = state.range(0) != 0 ? encryptToEnvelope(f.json, f.key, randomIv()) : f.json;
    const bool last = state.range(1) == 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < input.size(); at += ZipWriter::kPieceSize)
            benchmark::DoNotOptimize(ZipWriter::compressPiece(
                QByteArrayView(input).sliced(at,
                                             std::min<qsizetype>(ZipWriter::kPieceSize, input.size() - at)),
                last));
    }
    state.SetBytesProcessed(qint64(state.iterations()) * input.size());
}
BENCHMARK(BM_CompressPieces)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Only the join of 4 MiB pieces of the JSON (range 0: 0) or of its envelope (1): the walk over
// each piece's DEFLATE blocks that finds its last one.
void BM_JoinPieces(benchmark::State &state)
{
    Fixture &f = fixture();
    const QByteArray input = state.range(0) != 0 ? encryptToEnvelope(f.json, f.key, randomIv()) : f.json;
    std::vector<QByteArray> pieces;
    for (qsizetype at = 0; at < input.size(); at += ZipWriter::kPieceSize)
        pieces.push_back(
            ZipWriter::compressPiece(QByteArrayView(input).sliced(
                                         at, std::min<qsizetype>(ZipWriter::kPieceSize, input.size() - at)),
                                     true)
                .deflated);
    for (auto _ : state) {
        for (const QByteArray &piece : pieces) {
            QByteArray joined(piece.constData(), piece.size());
            makeDeflateJoinable(joined);
            benchmark::DoNotOptimize(joined);
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * input.size());
}
BENCHMARK(BM_JoinPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
