/*
 * Each record goes to the capture first and then, in builds that print, to the category's console
 * output.
 */
#include "services/diagnostic_logger.h"

Q_LOGGING_CATEGORY(lcKorvane, "korvane")

QString DiagnosticLogger::levelName(Level level)
{
    switch (level) {
    case Level::Info:
        return QStringLiteral("INFO");
    case Level::Warning:
        return QStringLiteral("WARNING");
    case Level::Error:
        return QStringLiteral("ERROR");
    }
    // Reached only for a value outside the three enumerators; the caller then gets a null string.
    return {};
}

void DiagnosticLogger::emitRecord(Level level, const QString &text)
{
    if (_capture)
        _capture(level, text);
    if (!consolePrinting())
        return;
    switch (level) {
    case Level::Info:
        // Without noquote() QDebug would put quotes around the text and escape it.
        qCInfo(lcKorvane).noquote() << text;
        break;
    case Level::Warning:
        qCWarning(lcKorvane).noquote() << text;
        break;
    case Level::Error:
        qCCritical(lcKorvane).noquote() << text;
        break;
    }
}
