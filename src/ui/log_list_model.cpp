/*
 * Keeps its own copy of the log's entries and edits that copy inside the begin/end calls views
 * rely on. LogService's entryAdded leads to added(), a row-by-row update; cleared leads to
 * reset(), a full reload. Both end in recount(), which refreshes the error tally and notifies the
 * count properties.
 */
#include "ui/log_list_model.h"

#include "app/app_service.h"

#include <algorithm>

LogListModel::LogListModel(QObject *parent) : LogListModel(AppService::instance().logs(), parent) {}

LogListModel::LogListModel(LogService &logs, QObject *parent)
    : QAbstractListModel(parent), _logs(logs), _entries(logs.logs())
{
    recount();
    QObject::connect(&_logs, &LogService::entryAdded, this, &LogListModel::added);
    QObject::connect(&_logs, &LogService::cleared, this, &LogListModel::reset);
}

int LogListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, out-of-range and child indexes, so at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LogEntry &entry = _entries.at(index.row());
    switch (role) {
    case TimestampRole:
        return entry.timestamp();
    case FormattedTimestampRole:
        return entry.formattedTimestamp();
    case Qt::DisplayRole:
    case MessageRole:
        return entry.message();
    case IsErrorRole:
        return entry.isError();
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const
{
    return {{TimestampRole, "timestamp"},
            {FormattedTimestampRole, "formattedTimestamp"},
            {MessageRole, "message"},
            {IsErrorRole, "isError"}};
}

void LogListModel::added()
{
    // An empty log has no first entry to prepend, hence the reset.
    const QList<LogEntry> now = _logs.logs();
    if (now.isEmpty()) {
        reset();
        return;
    }
    // One new entry at the front; past the cap, as many old ones gone from the end.
    beginInsertRows({}, 0, 0);
    _entries.prepend(now.first());
    endInsertRows();
    // With 3 rows held and a log still at 3 after the addition, the prepend makes 4, so row 3 is
    // removed.
    if (_entries.size() > now.size()) {
        beginRemoveRows({}, int(now.size()), int(_entries.size()) - 1);
        _entries.resize(now.size());
        endRemoveRows();
    }
    recount();
}

void LogListModel::reset()
{
    beginResetModel();
    _entries = _logs.logs();
    endResetModel();
    recount();
}

// Runs after the rows have settled, because infoCount is the row count minus _errors.
void LogListModel::recount()
{
    _errors =
        int(std::count_if(_entries.cbegin(), _entries.cend(), [](const LogEntry &e) { return e.isError(); }));
    Q_EMIT countsChanged();
}
