// The activity log's line reader: any line gives an entry or nothing, never a crash; and
// every entry the log writes, whatever its message, reads back as it was written.

#include "app/identifier_mask.h"
#include "store/log_service.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    (void)LogEntry::fromLine(QString::fromUtf8(bytes, qsizetype(size)));

    if (size < 1)
        return 0;
    const bool isError = (data[0] & 1) != 0;
    // What addLog stores: the message with client identifiers masked and control characters made visible.
    const QString message = writtenText(QString::fromUtf8(bytes + 1, qsizetype(size - 1)));
    if (message.isEmpty())
        return 0;
    static const QDateTime stamp(QDate(2025, 3, 14), QTime(9, 5, 7));
    const LogEntry written(stamp, message, isError);
    QString line = written.fileLine();
    if (line.count(QLatin1Char('\n')) != 1 || !line.endsWith(QLatin1Char('\n')))
        std::abort();
    line.chop(1);
    const auto read = LogEntry::fromLine(line);
    if (!read || read->message() != message || read->isError() != isError || read->timestamp() != stamp)
        std::abort();
    return 0;
}
