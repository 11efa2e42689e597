/*
 * Keeps the sync runs in a JSON file and shows them as a flat list model. load() and add() hand
 * readRuns() or addRun() to another thread and pass the resulting list to _replace(), the one
 * place where the model's rows change. The file is the authority: add() puts the new run before
 * what the file holds, not before the rows in memory, so runs written by another process turn up
 * too. toJson() and fromJson() must agree on the key names.
 */
#include "store/run_history.h"

#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "payload/byte_size.h"
#include "platform/off_thread.h"
#include "platform/owner_only.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QSaveFile>

namespace {

const QString kFileName = QStringLiteral("run-history.json");
// Fifty runs take a few kilobytes; anything much larger is not this program's.
constexpr qint64 kLargestFile = qint64(4) << 20;
// Another process holds the history for the moment it takes to add a run; QLockFile's waits
// between tries grow to seconds, so a few contenders may take that long.
constexpr int kLockWaitMs = 30'000;

// What the file holds; an empty history when there is none or it cannot be read. Any thread.
QList<RunRecord> readRuns(const QString &path)
{
    // A missing file is normal before the first run, so it gives an empty history without the
    // warning below.
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    QString error;
    if (!openRegularFile(file, QIODevice::ReadOnly, &error)) {
        qCWarning(lcActivityLog).noquote() << "The run history cannot be read:" << error;
        return {};
    }
    // The read stops at 4 * 1024 * 1024 = 4,194,304 bytes, so a longer history arrives cut off,
    // fails to parse and counts as not in its format.
    const auto runs = RunHistory::fromJson(file.read(kLargestFile));
    if (!runs) {
        qCWarning(lcActivityLog).noquote() << "The run history is not in its format and starts anew:" << path;
        return {};
    }
    return *runs;
}

// Adds `record` in front of what the file holds now, under the lock. Any thread.
QList<RunRecord> addRun(const QString &path, const RunRecord &record)
{
    QString error;
    // Must come before the lock, whose file lies in this same folder.
    if (!ensureOwnerOnlyFolder(QFileInfo(path).absolutePath(), &error))
        throw KorvaneError(error);
    // Held until the function returns or throws, when the destructor releases it. load() reads
    // without it and relies on the file being replaced as a whole.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        throw KorvaneError(QStringLiteral("The run history %1 is held by another process").arg(path));
    // Read only once the lock is held: a list read earlier could miss a run added meanwhile, and
    // the write below would then erase it.
    QList<RunRecord> runs = readRuns(path);
    runs.prepend(record);
    // With 50 runs on file the new one makes 51, and the oldest, at the end, goes.
    while (runs.size() > RunHistory::kKept)
        runs.removeLast();
    // Whole or not at all: a run cut short never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw KorvaneError(
            QStringLiteral("Cannot write the run history %1: %2").arg(path, file.errorString()));
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old file in place.
    file.write(RunHistory::toJson(runs));
    if (!file.commit())
        throw KorvaneError(
            QStringLiteral("Cannot write the run history %1: %2").arg(path, file.errorString()));
    restrictFileToOwner(path);
    return runs;
}

QJsonObject rowsObject(const RowCounts &rows)
{
    QJsonObject object;
    for (const auto &[table, count] : rows.tables)
        object.insert(table, count);
    return object;
}

} // namespace

RunHistory::RunHistory(DirectoryProvider appDirectory, QObject *parent)
    : QAbstractListModel(parent), _appDirectory(std::move(appDirectory))
{
}

QString RunHistory::filePath() const
{
    return _appDirectory() + QLatin1Char('/') + kFileName;
}

QByteArray RunHistory::toJson(const QList<RunRecord> &runs)
{
    QJsonArray list;
    for (const RunRecord &run : runs) {
        // "start" is there for people to read; fromJson() takes the time from "start_ms" alone.
        // "reason" and "rows" are left out when there is nothing to say, so a missing "rows" stays
        // distinct from tables that were read and held zero rows.
        QJsonObject object{
            {QStringLiteral("start"), run.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
            {QStringLiteral("start_ms"), run.start.toMSecsSinceEpoch()},
            {QStringLiteral("trigger"), RunRecord::triggerName(run.trigger)},
            {QStringLiteral("result"), RunRecord::resultName(run.result)},
            {QStringLiteral("duration_ms"), run.durationMs},
            {QStringLiteral("archive_size"), run.archiveSize},
        };
        if (!run.reason.isEmpty())
            object.insert(QStringLiteral("reason"), run.reason);
        if (run.rows)
            object.insert(QStringLiteral("rows"), rowsObject(*run.rows));
        list.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("runs"), list}}).toJson(QJsonDocument::Indented);
}

std::optional<QList<RunRecord>> RunHistory::fromJson(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Only a fault in the document as a whole gives none. An empty "runs" array is valid and gives
    // an empty list.
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("runs")).isArray())
        return std::nullopt;
    QList<RunRecord> runs;
    for (const QJsonValue &value : document.object().value(QStringLiteral("runs")).toArray()) {
        // An element that is no object becomes an empty one here; its trigger name is then empty,
        // matches nothing, and the element is skipped below.
        const QJsonObject object = value.toObject();
        const auto trigger = RunRecord::triggerNamed(object.value(QStringLiteral("trigger")).toString());
        const auto result = RunRecord::resultNamed(object.value(QStringLiteral("result")).toString());
        const QJsonValue start = object.value(QStringLiteral("start_ms"));
        // A run written by another version, or by hand, that cannot be read is left out.
        if (!trigger || !result || !start.isDouble())
            continue;
        RunRecord run;
        run.start = QDateTime::fromMSecsSinceEpoch(qint64(start.toDouble()));
        run.trigger = *trigger;
        run.result = *result;
        run.reason = object.value(QStringLiteral("reason")).toString();
        run.durationMs = qint64(object.value(QStringLiteral("duration_ms")).toDouble());
        run.archiveSize = qint64(object.value(QStringLiteral("archive_size")).toDouble());
        // RowCounts::fromJson() takes text, so the nested object is turned back into compact JSON
        // first.
        if (object.value(QStringLiteral("rows")).isObject())
            run.rows = RowCounts::fromJson(
                QString::fromUtf8(QJsonDocument(object.value(QStringLiteral("rows")).toObject())
                                      .toJson(QJsonDocument::Compact)));
        runs.append(run);
        // Counts the runs kept, not the elements seen: of 52 elements with 2 unreadable, all 50
        // good ones are returned.
        if (runs.size() == kKept)
            break;
    }
    return runs;
}

QCoro::Task<> RunHistory::load()
{
    // The path is worked out before the switch of threads, so the worker uses only its own copy
    // and never this object. The QPointer turns null if the model is destroyed during the wait,
    // and the result is then dropped.
    const QString path = filePath();
    const QPointer<RunHistory> self(this);
    // Named, not a temporary inside the co_await: GCC 12 frees such temporaries too early.
    auto read = [path] { return readRuns(path); };
    QList<RunRecord> runs = co_await runOffThread(std::move(read));
    if (self)
        _replace(std::move(runs));
}

void RunHistory::reload()
{
    // The callback has nothing to do, as load() has already updated the model by the time it
    // finishes.
    QCoro::connect(load(), this, [] {});
}

QCoro::Task<> RunHistory::add(RunRecord record)
{
    const QString path = filePath();
    const QPointer<RunHistory> self(this);
    // When addRun() throws, for instance because the lock was not free within 30 seconds,
    // _replace() is not reached and the model keeps its former rows.
    auto write = [path, record] { return addRun(path, record); };
    QList<RunRecord> runs = co_await runOffThread(std::move(write));
    if (self)
        _replace(std::move(runs));
}

void RunHistory::_replace(QList<RunRecord> runs)
{
    // A reload that finds nothing new must not reset the model, which would make views rebuild
    // their rows.
    if (runs == _runs)
        return;
    const int before = count();
    beginResetModel();
    _runs = std::move(runs);
    endResetModel();
    // At the limit of 50 an addition changes the rows but not the count, so only the model reset
    // announces it.
    if (count() != before)
        Q_EMIT countChanged();
}

int RunHistory::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant RunHistory::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const RunRecord &run = _runs.at(index.row());
    switch (role) {
    case StartRole:
        return run.start;
    case Qt::DisplayRole:
    case StartTextRole:
        return run.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TriggerRole:
        return RunRecord::triggerName(run.trigger);
    case ResultRole:
        return RunRecord::resultName(run.result);
    case ReasonRole:
        return run.reason;
    case DurationMsRole:
        return run.durationMs;
    case ArchiveSizeRole:
        return run.archiveSize;
    case ArchiveSizeTextRole:
        return run.archiveSize > 0 ? formatBytes(run.archiveSize) : QString();
    case RowsRole:
        // -1 means the tables were never read; 0 means they were read and were empty. TablesRole
        // gives an empty map for both.
        return run.rows ? run.rows->total() : qint64(-1);
    case TablesRole: {
        QVariantMap tables;
        if (run.rows)
            for (const auto &[table, rows] : run.rows->tables)
                tables.insert(table, rows);
        return tables;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> RunHistory::roleNames() const
{
    // Replaces the base class's names, so a role missing here cannot be reached by name from QML
    // even if data() answers it.
    return {
        {StartRole, "start"},
        {StartTextRole, "startText"},
        {TriggerRole, "trigger"},
        {ResultRole, "result"},
        {ReasonRole, "reason"},
        {DurationMsRole, "durationMs"},
        {ArchiveSizeRole, "archiveSize"},
        {ArchiveSizeTextRole, "archiveSizeText"},
        {RowsRole, "rows"},
        {TablesRole, "tables"},
    };
}
