// The payload of a sync on a generated inventory database, measured as whole processes:
// `korvane-sync export` against the standard-tools chain (sqlite3 -json per table; PKCS#7
// padding + openssl enc -aes-256-ctr + base64 per file when encrypted; zip -1), alternating,
// encrypted and plain side by side, the median of the runs; then where the time of one export
// goes, per stage and per pool thread.
//
//   bench_pipeline [--rows N] [--work DIR] [--runs 3]
//   bench_pipeline --writer-wait [--rows N] [--work DIR]
//
// --writer-wait measures what the export costs the shop's own program: a writer commits one
// sale at a time (busy timeout of a minute) beside an export, in rollback-journal and in WAL
// mode, and reports its longest wait; beside it, the same writer next to a plain file copy of
// the export's size, where only the disk is shared.

#include "app/diagnostics.h"
#include "inventory_fixture.h"
#include "payload/payload_pipeline.h"
#include "payload/pipeline_profiler.h"
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>

#include <sqlite3.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

namespace {

// Shared by the parent and by the child roles of this same program; a writer child's output on it
// is read back by writerBeside, so nothing else may be printed there by that child.
QTextStream out(stdout);

// The tool chain below spells out the same text in its key derivation, because a raw string cannot
// take it from here. The two must change together for both sides to encrypt under the same client.
const QString kClientId = QStringLiteral("bench-shop");

using Measure = bench::ChildRun;

// A command as a child: its wall time and peak memory; its output hidden unless asked for.
Measure measure(const QStringList &command, bool quiet = true)
{
    return bench::runChild(command, quiet ? bench::ChildOutput::ErrorsShown : bench::ChildOutput::Shown);
}

// Takes the database, the output and "1" or "0" as $1 to $3. With pipefail and -e a failure in the
// middle of a pipe ends the script, so a half-done run is not timed as a good one. The output path
// must be absolute, since zip runs after a cd. Padding fills up to the next multiple of 16 and is
// never empty: 30 bytes get 2 bytes of value 2, and 32 bytes get 16 of value 16. The value goes to
// tr as three octal digits, so 10 becomes \012.
const char *kToolChain = R"SH(set -euo pipefail
db="$1"; out="$2"; encrypt="$3"; dir="$out.d"
rm -rf "$dir" "$out"; mkdir -p "$dir"
key=$(printf '%s' "$(printf 'bench-shop' | base64)" | openssl dgst -sha256 -hex | sed 's/.*= //')
for t in shops users operations transports items operation_items partners action_logs inventory_reports inventory_items items_categories; do
  sqlite3 -readonly -json "$db" "SELECT * FROM $t" > "$dir/$t.json"
  if [ "$encrypt" = 1 ]; then
    iv=$(openssl rand -hex 16)
    len=$(stat -c %s "$dir/$t.json"); pad=$((16 - len % 16))
    { cat "$dir/$t.json"; head -c "$pad" /dev/zero | tr '\0' "\\$(printf '%03o' "$pad")"; } \
      | openssl enc -aes-256-ctr -nopad -K "$key" -iv "$iv" | base64 -w0 > "$dir/$t.data"
    { printf '{"iv":"%s","data":"' "$(printf '%s' "$iv" | xxd -r -p | base64 -w0)"; cat "$dir/$t.data"; printf '"}'; } > "$dir/$t.json"
    rm "$dir/$t.data"
  fi
done
(cd "$dir" && zip -q -1 "$out" *.json)
rm -rf "$dir"
)SH";

// Builds the command of the program under test, whose path is fixed at build time. The runs write
// to one output path again and again, so all but the first can meet the archive of the run before,
// hence --force.
QStringList exportCommand(const QString &db, const QString &output, bool encrypt)
{
    QStringList command{QStringLiteral(KORVANE_SYNC_BINARY),
                        QStringLiteral("export"),
                        QStringLiteral("--database"),
                        db,
                        QStringLiteral("--output"),
                        output,
                        QStringLiteral("--force")};
    if (encrypt)
        command << QStringLiteral("--client-id") << kClientId;
    else
        command << QStringLiteral("--no-encryption");
    return command;
}

QStringList toolsCommand(const QString &db, const QString &output, bool encrypt)
{
    // With bash -c the first word after the script becomes $0, so "tools" is only a placeholder
    // that keeps the database at $1.
    return {QStringLiteral("bash"),
            QStringLiteral("-c"),
            QString::fromUtf8(kToolChain),
            QStringLiteral("tools"),
            db,
            output,
            encrypt ? QStringLiteral("1") : QStringLiteral("0")};
}

// Takes a copy, so the caller's order is left alone. For an even count it gives the upper of the
// two middle values, not their mean: of 1, 2, 3 and 4 it returns 3. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString database(const QString &work, qint64 rows, bool wal)
{
    // The name carries the two options that vary, so each row count and journal mode has its own
    // file, kept for later runs. An existing file is taken as it is, without a look at its
    // content: after a change to the fixture generator it has to be deleted to be made anew.
    const QString db =
        work + QStringLiteral("/inventory-%1%2.db").arg(rows).arg(wal ? QStringLiteral("-wal") : QString());
    if (!QFileInfo::exists(db)) {
        InventoryFixture::Options options;
        options.rows = rows;
        options.seed = 42;
        options.wal = wal;
        QString error;
        if (!InventoryFixture::create(db, options, &error)) {
            out << "fixture: " << error << Qt::endl;
            // An empty path tells the caller that there is no database.
            return {};
        }
    }
    return db;
}

// In a child process: one export through the pipeline itself, and where its time went.
int runProfile(const QString &db, const QString &output, bool encrypt)
{
    // Holds the pipeline's working files and is removed with them when the function returns; the
    // archive goes to the given output instead.
    QTemporaryDir work;
    PayloadPipeline::Options options;
    options.databasePath = QFileInfo(db).canonicalFilePath();
    options.workDirectory = work.path();
    options.archivePath = output;
    if (encrypt)
        options.encryptionKey = QString::fromLatin1(kClientId.toUtf8().toBase64());
    // The profiler is shared with the pipeline through the options, so it has to be set before the
    // pipeline is built from them. Its profile is read only after the archive is done.
    const auto profiler = std::make_shared<PipelineProfiler>();
    options.observer = profiler;
    QElapsedTimer timer;
    // The clock starts before the pipeline is constructed, so its setup counts as part of the
    // export.
    timer.start();
    PayloadPipeline pipeline(options);
    pipeline.start();
    const qint64 size = QCoro::waitFor(pipeline.archived());
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const PipelineProfiler::Profile profile = profiler->profile();

    out << "  " << (encrypt ? "encrypted" : "plain") << ": " << fixed(seconds, 2) << " s, archive "
        << fixed(double(size) / 1048576.0, 1) << " MiB; snapshot " << fixed(profile.snapshotSeconds, 2)
        << " s"
        << (profile.copied ? QStringLiteral(" (a copy; lock held %1 s)").arg(fixed(profile.lockSeconds, 2))
                           : QStringLiteral(" (read transaction)"))
        << "; steps done at " << fixed(profile.extractedAt, 2) << " / " << fixed(profile.renderedAt, 2)
        << " / " << fixed(profile.archivedAt, 2) << " s; at most " << profile.mostPiecesInFlight
        << " pieces in flight" << Qt::endl;
    out << "  stage     | CPU s | tasks";
    for (std::size_t thread = 0; thread < profile.threadCpuSeconds.size(); ++thread)
        out << " | thread " << thread + 1 << " s";
    out << Qt::endl;
    // Sums each pool thread's CPU time over the stages while the table is printed; the idle line
    // at the end is worked out from it.
    std::vector<double> busy(profile.threadCpuSeconds.size(), 0);
    for (std::size_t stage = 0; stage < kPayloadStageCount; ++stage) {
        out << "  " << QString::fromLatin1(payloadStageName(PayloadStage(stage))).leftJustified(9) << " | "
            << fixed(profile.cpuSeconds[stage], 2).rightJustified(5) << " | "
            << QString::number(profile.tasks[stage]).rightJustified(5);
        for (std::size_t thread = 0; thread < profile.threadCpuSeconds.size(); ++thread) {
            out << " | " << fixed(profile.threadCpuSeconds[thread][stage], 2).rightJustified(10);
            busy[thread] += profile.threadCpuSeconds[thread][stage];
        }
        out << Qt::endl;
    }
    // A timeline: one column per 1/60 of the run, one line per pool thread; the letter of the
    // stage that took most of the column (lower case when it took less than half), '.' idle.
    static const char kLetters[] = "SXRECW";
    constexpr int kColumns = 60;
    // The width of one column in seconds: a run archived at 12 s gets columns of 0.2 s. Spans
    // after that moment do not appear.
    const double column = profile.archivedAt / kColumns;
    for (std::size_t thread = 0; thread < profile.threadCpuSeconds.size(); ++thread) {
        QString line;
        for (int c = 0; c < kColumns; ++c) {
            const double from = c * column;
            const double to = from + column;
            // Adds up, per stage, how much of each of this thread's spans falls inside the column:
            // the earlier end minus the later begin, or 0 when they do not meet. For the column
            // from 0.2 to 0.4 s, a span from 0.15 to 0.25 s adds 0.05 s.
            PipelineProfiler::PerStage busyIn{};
            for (const auto &span : profile.spans)
                if (span.thread == thread)
                    busyIn[stageIndex(span.stage)] +=
                        std::max(0.0, std::min(to, span.end) - std::max(from, span.begin));
            const auto most = std::max_element(busyIn.begin(), busyIn.end());
            const double total = std::accumulate(busyIn.begin(), busyIn.end(), 0.0);
            QChar letter = QLatin1Char('.');
            // Work of a tenth of the column or less still counts as idle. With columns of 0.2 s,
            // up to 0.02 s stays a dot, less than 0.1 s gives a lower-case letter, and from there
            // on it is upper case.
            if (total > column * 0.1) {
                // The position of the largest sum is the stage's index, so the letters must stand
                // in the order of the stages, one for each.
                letter = QLatin1Char(kLetters[most - busyIn.begin()]);
                if (total < column * 0.5)
                    letter = letter.toLower();
            }
            line += letter;
        }
        out << "  thread " << thread + 1 << " |" << line << "|" << Qt::endl;
    }
    out << "  idle      |       |      ";
    // Idle is the time until the archive was done minus the thread's CPU time, so waiting for the
    // disk or for a lock counts as idle too. It is held at 0 in case the two clocks disagree
    // slightly.
    for (double seconds_ : busy)
        out << " | " << fixed(std::max(0.0, profile.archivedAt - seconds_), 2).rightJustified(10);
    out << Qt::endl;
    return 0;
}

// In a child process: commits one sale at a time until its standard input closes; "begin" and
// "end" lines on it mark the window measured. Prints the writes in the window and the longest
// wait of a write that overlapped it.
int runWriter(const QString &db)
{
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        return 1;
    // Makes a statement that finds the database locked keep trying for up to 60 s instead of
    // failing at once, so that a lock held by the export shows up as a long wait and not as an
    // error.
    sqlite3_busy_timeout(handle, 60000);
    QElapsedTimer clock;
    clock.start();
    bool inWindow = false;
    bool done = false;
    int writes = 0;
    double longest = 0;
    std::vector<double> waits;
    QByteArray input;
    // The round number is also handed to insertRows, so each write passes a different one.
    for (std::uint64_t round = 1; !done; ++round) {
        // What the parent said since the last write.
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // A timeout of 0 makes poll return at once, so the writer never stops to wait for the
        // parent; the loop reads on until nothing is left.
        while (poll(&fd, 1, 0) > 0) {
            char buffer[64];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            // Zero means that the parent has closed the pipe. Ending on it keeps the writer from
            // running on alone if the parent dies.
            if (got <= 0) {
                done = true;
                break;
            }
            // The input is kept whole and never cleared, so a word split over two reads is still
            // found.
            input.append(buffer, got);
        }
        if (input.contains("begin"))
            inWindow = true;
        // The loop condition is tested only after this round, so one more write is made and
        // counted once "end" has been seen. A write that was blocked when "end" arrived is counted
        // as well, since the window was already open when it finished.
        if (input.contains("end"))
            done = true;
        const qint64 start = clock.nsecsElapsed();
        // BEGIN IMMEDIATE asks for the write lock at the start, so the wait for another writer
        // falls there and not in the middle of the insert. In rollback-journal mode the COMMIT can
        // wait too, until readers have let go of the database; in WAL mode readers do not hold it
        // up. The time taken spans all three steps, so it includes the work of the write itself.
        const bool ok = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                        InventoryFixture::insertRows(handle, QStringLiteral("action_logs"), 1, round) &&
                        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        const double wait = double(clock.nsecsElapsed() - start) / 1e6;
        // A failed write, a busy timeout that ran out among them, ends the child: its waits would
        // no longer describe a working shop.
        if (!ok) {
            out << "write failed: " << sqlite3_errmsg(handle) << Qt::endl;
            sqlite3_close(handle);
            return 1;
        }
        if (inWindow) {
            ++writes;
            longest = std::max(longest, wait);
            waits.push_back(wait);
        }
        // Paces the sales and leaves the lock free between them. The pause lies outside the
        // measured time.
        QThread::msleep(10);
    }
    sqlite3_close(handle);
    std::sort(waits.begin(), waits.end());
    // The waits are sorted, so the 99th percentile is an index: 200 waits give index 198, the
    // second longest. With fewer than 101 waits it is the longest one itself.
    const double p99 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    // Four fields parted by single spaces, in the order in which writerBeside reads them: count,
    // longest, median, 99th percentile. A change here needs the same change there.
    out << writes << ' ' << fixed(longest, 1) << ' ' << fixed(median(waits), 1) << ' ' << fixed(p99, 1)
        << Qt::endl;
    return 0;
}

// What one measurement reports. The waits stay at zero when the writer gave no readable result.
struct WriterWait {
    int writes = 0;
    double longestMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double seconds = 0; // how long the work beside it took
};

// The writer's waits while `work` runs.
WriterWait writerBeside(const QString &self, const QString &db, const std::function<void()> &work)
{
    // The writer is this same program in another process, so it has its own SQLite connection and
    // meets the export's locks as a separate program would.
    QProcess writer;
    writer.start(self, {QStringLiteral("--writer"), db});
    writer.waitForStarted();
    // Gives the child time to open the database and make its first writes, which are not counted
    // because the window is still closed.
    QThread::msleep(500);
    writer.write("begin\n");
    // Pushes the line into the pipe before the work starts. There is no event loop running here
    // that would send it later.
    writer.waitForBytesWritten();
    QElapsedTimer timer;
    timer.start();
    // Must block until the work is done, since the window closes right after it.
    work();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    writer.write("end\n");
    // Sends the end of input behind the "end" line; either of them stops the writer.
    writer.closeWriteChannel();
    // Waits twice as long as the writer's busy timeout, so a write still blocked at the end can
    // finish or give up and the child can print its result.
    writer.waitForFinished(120000);
    const QList<QByteArray> fields = writer.readAllStandardOutput().trimmed().split(' ');
    WriterWait wait;
    wait.seconds = seconds;
    // Any other number of fields means that the child did not get to its result line, and only the
    // duration is kept.
    if (fields.size() == 4) {
        wait.writes = fields[0].toInt();
        wait.longestMs = fields[1].toDouble();
        wait.medianMs = fields[2].toDouble();
        wait.p99Ms = fields[3].toDouble();
    }
    return wait;
}

int writerWait(const QString &self, const QString &work, qint64 rows)
{
    out << "the shop's writer beside an encrypted export of " << rows
        << " rows (one sale per commit, 10 ms apart, busy timeout 60 s)" << Qt::endl;
    out << "journal  | beside                         |   s | writes | median ms | p99 ms | longest wait ms"
        << Qt::endl;
    // Rollback journal first, then WAL. Within a mode the order of the measurements matters: the
    // export comes first because it makes the archive that the copies read, and its duration sets
    // how long the later work lasts.
    for (const bool wal : {false, true}) {
        // A fresh copy each time: the writer's rows must not accumulate between the runs.
        const QString source = database(work, rows, wal);
        const QString db = work + QStringLiteral("/written.db");
        const QStringList files{db, QString(db + QStringLiteral("-wal")),
                                QString(db + QStringLiteral("-shm"))};
        // QFile::copy does not overwrite, so an old database would stay in place. Old -wal and
        // -shm files have to go too, or SQLite would find them beside a database they do not
        // belong to.
        for (const QString &file : files)
            QFile::remove(file);
        QFile::copy(source, db);
        const QString archive = work + QStringLiteral("/written.zip");
        const QString copy = work + QStringLiteral("/copy.bin");
        // Prints one line of the table. The widths match the header above, so the two change
        // together.
        const auto report = [&](const QString &beside, const WriterWait &wait) {
            out << (wal ? "wal      | " : "rollback | ") << beside.leftJustified(30) << " | "
                << fixed(wait.seconds, 1).rightJustified(3) << " | "
                << QString::number(wait.writes).rightJustified(6) << " | "
                << fixed(wait.medianMs, 1).rightJustified(9) << " | "
                << fixed(wait.p99Ms, 1).rightJustified(6) << " | "
                << fixed(wait.longestMs, 1).rightJustified(15) << Qt::endl;
        };
        const WriterWait beside = writerBeside(self, db, [&] { measure(exportCommand(db, archive, true)); });
        report(QStringLiteral("the export"), beside);
        report(QStringLiteral("one copy of the archive"), writerBeside(self, db, [&] {
                   measure({QStringLiteral("cp"), archive, copy});
               }));
        // As many bytes written by the plainest means, one copy after another for as long as the
        // export took: only the disk is shared, never a lock.
        int copies = 0;
        // Copies at least once and starts another only while the export's time has not passed. A
        // copy under way is finished, so the total can run over: beside an export of 4 s, copies
        // of 1.5 s each make three and take 4.5 s.
        const WriterWait copying = writerBeside(self, db, [&] {
            QElapsedTimer timer;
            timer.start();
            do {
                measure({QStringLiteral("cp"), archive, copy});
                ++copies;
            } while (double(timer.nsecsElapsed()) / 1e9 < beside.seconds);
        });
        // The measurement stands in a statement of its own above, because the count is final only
        // after it has run and C++ leaves the order of a call's arguments open.
        report(QStringLiteral("copies of the archive (%1)").arg(copies), copying);
        // The baseline: the writer alone for as long as the export took, which shows what a commit
        // costs on this disk without company.
        report(QStringLiteral("nothing"),
               writerBeside(self, db, [&] { QThread::msleep(qint64(beside.seconds * 1000)); }));
        for (const QString &file : QStringList{archive, copy} + files)
            QFile::remove(file);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane Cloud Sync Bench"));
    Diagnostics::install();
    const QStringList args = app.arguments();
    const auto option = [&](const QString &name, const QString &fallback) {
        return bench::option(args, name, fallback);
    };

    // The two child roles branch off before the benchmark's own setup, so they neither create a
    // database nor start children. --profile expects --db and --out, and encrypts unless told
    // otherwise.
    if (args.contains(QStringLiteral("--profile")))
        return runProfile(option(QStringLiteral("--db"), {}), option(QStringLiteral("--out"), {}),
                          !args.contains(QStringLiteral("--no-encryption")));
    if (args.contains(QStringLiteral("--writer")))
        return runWriter(option(QStringLiteral("--writer"), {}));

    const qint64 rows = option(QStringLiteral("--rows"), QStringLiteral("1000000")).toLongLong();
    // A count of 0, a negative one or text that is not a number becomes one run, so the medians
    // below have values to work on.
    const int runs = std::max(1, option(QStringLiteral("--runs"), QStringLiteral("3")).toInt());
    const QString work = bench::workFolder(args);
    bench::useHome(work);
    // The path of this program, needed to start it again as the writer or for the profile.
    const QString self = QCoreApplication::applicationFilePath();

    if (args.contains(QStringLiteral("--writer-wait")))
        return writerWait(self, work, rows);

    const QString db = database(work, rows, false);
    if (db.isEmpty())
        return 1;
    const double dbMiB = double(QFileInfo(db).size()) / 1048576.0;
    out << "database: " << rows << " rows, " << fixed(dbMiB, 1) << " MiB; " << QThread::idealThreadCount()
        << " cores; median of " << runs << " alternating runs" << Qt::endl;
    out << "mode      | export s | peak MiB (x db) | archive MiB | tools s | tools archive MiB | time ratio"
        << Qt::endl;
    const QString ours = work + QStringLiteral("/ours.zip");
    const QString theirs = work + QStringLiteral("/tools.zip");
    for (const bool encrypt : {true, false}) {
        std::vector<double> oursSeconds;
        std::vector<double> toolsSeconds;
        long peakKiB = 0;
        // The two sides take turns within each run, so a slow spell of the machine or a filling
        // disk cache weighs on both and not on one alone.
        for (int run = 0; run < runs; ++run) {
            const Measure pipeline = measure(exportCommand(db, ours, encrypt));
            const Measure tools = measure(toolsCommand(db, theirs, encrypt));
            // One failure stops the whole benchmark, because a run cut short would look fast and
            // pull the median down.
            if (!pipeline.ok || !tools.ok) {
                out << "run failed (export " << pipeline.ok << ", tools " << tools.ok << ")" << Qt::endl;
                return 1;
            }
            oursSeconds.push_back(pipeline.seconds);
            toolsSeconds.push_back(tools.seconds);
            // Times are reported as the median, but memory as the highest peak of the runs, since
            // the goal for it is an upper limit.
            peakKiB = std::max(peakKiB, pipeline.peakKiB);
        }
        const double peakMiB = double(peakKiB) / 1024.0;
        // The archive sizes are read from the files of the last run. The time ratio divides the
        // export's median by the tools', so lower is better: 3 s against 12 s gives 0.25.
        out << (encrypt ? "encrypted | " : "plain     | ") << fixed(median(oursSeconds), 2).rightJustified(8)
            << " | "
            << QStringLiteral("%1 (%2)").arg(fixed(peakMiB, 0), fixed(peakMiB / dbMiB, 2)).rightJustified(15)
            << " | " << fixed(double(QFileInfo(ours).size()) / 1048576.0, 1).rightJustified(11) << " | "
            << fixed(median(toolsSeconds), 2).rightJustified(7) << " | "
            << fixed(double(QFileInfo(theirs).size()) / 1048576.0, 1).rightJustified(17) << " | "
            << fixed(median(oursSeconds) / median(toolsSeconds), 2) << Qt::endl;
    }
    out << "goals: time ratio <= 0.30 encrypted, <= 0.40 plain; peak memory <= 1 x the database at 1,000,000 "
           "rows, "
           "<= 0.5 x at 5,000,000"
        << Qt::endl;
    out << "where one export's time goes (thread CPU seconds per stage and pool thread; "
        << QThreadPool::globalInstance()->maxThreadCount() << " pool threads):" << Qt::endl;
    // The profile children print their own tables, so what the parent still holds in its buffer
    // must be out first to keep the order.
    out.flush();
    for (const bool encrypt : {true, false}) {
        // Each mode is profiled in a fresh process, so the thread pool and memory of the one do
        // not carry over into the other. The archive is written over the one left by the timed
        // runs.
        QStringList command{self, QStringLiteral("--profile"), QStringLiteral("--db"),
                            db,   QStringLiteral("--out"),     ours};
        if (!encrypt)
            command << QStringLiteral("--no-encryption");
        // Not quiet here: the child's table is the result, and the parent only looks at whether it
        // succeeded.
        if (!measure(command, false).ok)
            return 1;
    }
    // Only the archives are deleted; the generated database stays in the work folder for the next
    // run.
    QFile::remove(ours);
    QFile::remove(theirs);
    return 0;
}
