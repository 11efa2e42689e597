#pragma once

#include "store/run_record.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>

// The last 50 sync runs, newest first, of the window and of korvane-sync alike: when each started,
// who started it, how it ended and why, how long it took, the archive's size and the rows it
// carried. Kept in the owner-only file run-history.json in the program's folder, which both
// programs add to under a lock of their own (QLockFile beside it), each addition reading what is
// there first, so neither loses the other's runs. The file is read and written off the UI thread.
// A file that cannot be read (damaged, something else in its place) reads as an empty history,
// with a warning trace, and is replaced by the next addition.
//
// It is the list model the Synchronization page's "Recent syncs" shows (QML singleton
// `RunHistory`): one row per run with the roles below.
class RunHistory : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        StartRole = Qt::UserRole + 1, // date
        StartTextRole,                // "yyyy-MM-dd HH:mm:ss", local time
        TriggerRole,                  // "window", "automatic", "command line"
        ResultRole,                   // "succeeded", "failed", "stopped", "declined"
        ReasonRole,                   // why it failed or was held back; empty otherwise
        DurationMsRole,
        ArchiveSizeRole,     // bytes; 0 when no archive was made
        ArchiveSizeTextRole, // "1.3MB"; empty when no archive was made
        RowsRole,            // all tables together; -1 when the tables were never read
        TablesRole,          // table name -> rows
    };
    Q_ENUM(Role)

    static constexpr int kKept = 50;
    using DirectoryProvider = std::function<QString()>;

    explicit RunHistory(DirectoryProvider appDirectory, QObject *parent = nullptr);

    QString filePath() const;

    // Reads the file.
    QCoro::Task<> load();
    // Reads it again: runs of korvane-sync since. Fire and forget (the model follows).
    Q_INVOKABLE void reload();
    // Adds the run in front of what the file holds now and keeps the last kKept, in the file and here.
    // Throws KorvaneError when the file cannot be written.
    QCoro::Task<> add(RunRecord record);

    QList<RunRecord> runs() const { return _runs; }
    int count() const { return int(_runs.size()); }

    // The history's file text for these runs, and the runs a text holds (none where it holds none).
    static QByteArray toJson(const QList<RunRecord> &runs);
    static std::optional<QList<RunRecord>> fromJson(const QByteArray &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void _replace(QList<RunRecord> runs);

    DirectoryProvider _appDirectory;
    QList<RunRecord> _runs;
};
