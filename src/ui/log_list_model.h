#pragma once

#include "store/log_service.h"

#include <QAbstractListModel>
#include <QQmlEngine>

// The activity log as a list model for the Logs page: the registry's LogService entries, newest
// first, updated row by row as entries are added (and the oldest drops off past the cap) and
// all at once when the log is cleared. Also the counts the page shows.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countsChanged)
    Q_PROPERTY(int errorCount READ errorCount NOTIFY countsChanged)
    Q_PROPERTY(int infoCount READ infoCount NOTIFY countsChanged)
public:
    enum Role { TimestampRole = Qt::UserRole + 1, FormattedTimestampRole, MessageRole, IsErrorRole };

    // Over the registry's activity log.
    explicit LogListModel(QObject *parent = nullptr);
    explicit LogListModel(LogService &logs, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the whole log again.
    Q_INVOKABLE void reload() { reset(); }

    int count() const { return int(_entries.size()); }
    int errorCount() const { return _errors; }
    int infoCount() const { return count() - _errors; }

Q_SIGNALS:
    void countsChanged();

private:
    void added();
    void reset();
    void recount();

    LogService &_logs;
    QList<LogEntry> _entries;
    int _errors = 0;
};
