#include "store/log_service.h"

#include "app/diagnostics.h"
#include "app/identifier_mask.h"
#include "app/korvane_error.h"
#include "platform/owner_only.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <stdexcept>

QString LogEntry::fileLine() const
{
    return QStringLiteral("[") + formattedTimestamp() + QStringLiteral("] ") +
           (_isError ? QStringLiteral("ERROR") : QStringLiteral("INFO")) + QStringLiteral(": ") + _message +
           QLatin1Char('\n');
}

std::optional<LogEntry> LogEntry::fromLine(const QString &line)
{
    // '.' must not cross any line terminator, and '$' must not accept a trailing one.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\[([^\\r\\n\\x{2028}\\x{2029}]+?)\\] (ERROR|INFO): ([^\\r\\n\\x{2028}\\x{2029}]+)\\z"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    QString stamp = match.captured(1);
    stamp.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime timestamp = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    if (!timestamp.isValid())
        return std::nullopt;
    if (timestamp.timeSpec() != Qt::LocalTime)
        timestamp = timestamp.toLocalTime();
    return LogEntry(timestamp, match.captured(3), match.captured(2) == QLatin1String("ERROR"));
}

LogService::LogService(DirectoryProvider appDirectory, QObject *parent)
    : QObject(parent), _appDirectory(std::move(appDirectory))
{
}

QCoro::Task<> LogService::initialize()
{
    // The log tells what was synchronized, from where and when: for the user's eyes only.
    const QString appDir = _appDirectory();
    const QString logsDir = appDir + QStringLiteral("/logs");
    QString error;
    if (!ensureOwnerOnlyFolder(appDir, &error) || !ensureOwnerOnlyFolder(logsDir, &error))
        throw std::runtime_error(error.toStdString());
    const QString logFile = logsDir + QStringLiteral("/sync.log");
    // Anything else in its place (a FIFO would hold every start until someone writes to it).
    const QString inTheWay = notRegularFile(logFile);
    if (!inTheWay.isEmpty())
        throw KorvaneError(
            QStringLiteral("Cannot use the activity log: %1; remove it or move it away").arg(inTheWay));
    _logFile = logFile;
    restrictFileToOwner(_logFile);
    _loadExistingLogs();
    co_return;
}

void LogService::_loadExistingLogs()
{
    QFile file(_logFile);
    if (!file.exists())
        return;
    QString error;
    if (!openRegularFile(file, QIODevice::ReadOnly, &error)) {
        qCCritical(lcActivityLog).noquote().nospace() << "Failed to load existing logs: " << error;
        return;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qCCritical(lcActivityLog).noquote().nospace()
            << "Failed to load existing logs: " << file.errorString();
        return;
    }

    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    while (start <= content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        if (end > start)
            pieces.append(QByteArrayView(content).sliced(start, end - start));
        start = end + 1;
    }
    if (pieces.size() > kLoadedLines)
        pieces = pieces.mid(pieces.size() - kLoadedLines);

    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        // A line that is not valid UTF-8 is passed over on its own, so the entries around it stay.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(*it);
        if (decoder.hasError()) {
            qCCritical(lcActivityLog).noquote().nospace()
                << "Failed to load existing logs: a line is not valid UTF-8";
            continue;
        }
        // Lines written by earlier versions may hold what is shown masked or escaped today.
        if (auto entry = LogEntry::fromLine(text))
            _entries.append(LogEntry(entry->timestamp(), writtenText(entry->message()), entry->isError()));
    }
}

QCoro::Task<> LogService::addLog(QString message, bool isError)
{
    // One entry, one line: a line break or escape sequence in a message (a server's error text,
    // a file name) must not forge a second entry or reach a terminal raw. Nor does the client
    // identifier that upload addresses carry reach the file.
    LogEntry entry(QDateTime::currentDateTime(), writtenText(message), isError);
    _entries.prepend(entry);
    if (_entries.size() > kMaxEntries)
        _entries.resize(kMaxEntries);
    Q_EMIT entryAdded();
    co_await _writeToFile(std::move(entry));
}

QCoro::Task<> LogService::_writeToFile(LogEntry entry)
{
    if (_logFile.isEmpty())
        co_return;
    QFile file(_logFile);
    QString error;
    if (!openRegularFile(file, QIODevice::WriteOnly | QIODevice::Append, &error)) {
        qCCritical(lcActivityLog).noquote().nospace() << "Failed to write log to file: " << error;
        co_return;
    }
    const QByteArray line = entry.fileLine().toUtf8();
    if (file.write(line) != line.size() || !file.flush())
        qCCritical(lcActivityLog).noquote().nospace()
            << "Failed to write log to file: " << file.errorString();
    co_return;
}

QCoro::Task<> LogService::clearLogs()
{
    _entries.clear();
    Q_EMIT cleared();
    if (_logFile.isEmpty())
        co_return;
    QFile file(_logFile);
    if (file.exists() && !file.remove())
        throw std::runtime_error(
            QStringLiteral("Cannot delete %1: %2").arg(_logFile, file.errorString()).toStdString());
    co_return;
}
