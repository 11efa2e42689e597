#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// One activity-log entry; immutable once made.
class LogEntry {
    Q_GADGET
    Q_PROPERTY(QDateTime timestamp READ timestamp CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool isError READ isError CONSTANT)
    Q_PROPERTY(QString formattedTimestamp READ formattedTimestamp CONSTANT)
public:
    LogEntry() = default;
    LogEntry(QDateTime timestamp, QString message, bool isError)
        : _timestamp(std::move(timestamp)), _message(std::move(message)), _isError(isError)
    {
    }

    const QDateTime &timestamp() const { return _timestamp; }
    const QString &message() const { return _message; }
    bool isError() const { return _isError; }
    QString formattedTimestamp() const { return _timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
    // The line written to sync.log, line feed included.
    QString fileLine() const;
    // The entry a line of sync.log (without its line feed) holds, or none when the line is not
    // in the entry format or its timestamp is not a date and time.
    static std::optional<LogEntry> fromLine(const QString &line);

private:
    QDateTime _timestamp;
    QString _message;
    bool _isError = false;
};

// The user-visible activity log: up to 100 entries in memory, newest first, and the
// append-only file logs/sync.log under the program's folder, read back at start.
class LogService : public QObject {
    Q_OBJECT
public:
    using DirectoryProvider = std::function<QString()>;

    // `appDirectory` gives the program's folder (created on demand) each time it is asked.
    explicit LogService(DirectoryProvider appDirectory, QObject *parent = nullptr);

    // Makes the program's folder and its "logs" folder owner-only. Throws when a folder cannot
    // be made or when something other than a regular file stands where sync.log belongs.
    QCoro::Task<> initialize();
    // The message is written as writtenText() gives it: control characters made visible, so
    // every entry is one line of the file, and client identifiers masked.
    QCoro::Task<> addLog(QString message, bool isError = false);
    // A snapshot: later additions or a clear do not change it.
    QList<LogEntry> logs() const { return _entries; }
    QCoro::Task<> clearLogs();

    QString logFilePath() const { return _logFile; }

    static constexpr int kMaxEntries = 100;
    static constexpr int kLoadedLines = 50;

Q_SIGNALS:
    // An entry went to the front of logs(), and the oldest may have gone from its end.
    void entryAdded();
    void cleared();

private:
    void _loadExistingLogs();
    QCoro::Task<> _writeToFile(LogEntry entry);

    DirectoryProvider _appDirectory;
    QList<LogEntry> _entries;
    QString _logFile;
};
