#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// Diagnostic records: one category per area, written with qCInfo / qCWarning / qCCritical.
// They never reach the activity log or the user. A development build prints them to the
// console; a release build turns the categories off, so a record costs nothing there and its
// text is never formatted.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcActivityLog)
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcCloud)
Q_DECLARE_LOGGING_CATEGORY(lcConnectivity)
Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace Diagnostics {

// Receives every record of the categories above, from any thread.
using Capture = std::function<void(QtMsgType type, const QString &text)>;

// Installs the process's message handler and category filter. Idempotent; records written
// before it is called follow Qt's defaults.
void install();

// Hands every record to `capture` as well (tests assert on them), and turns the categories
// on while a capture is installed, in every build. An empty function removes it.
void setCapture(Capture capture);

constexpr bool consolePrinting()
{
#ifdef KORVANE_DEV_LOG
    return true;
#else
    return false;
#endif
}

} // namespace Diagnostics
