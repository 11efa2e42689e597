#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// Diagnostic records (traces): one category per area, written with qCInfo / qCWarning /
// qCCritical. They never reach the activity log or the user's window. A development build
// prints them to the console; a shipped build keeps the categories off, so that a record costs
// nothing and its text is never formatted, until they are asked for: by QT_LOGGING_RULES
// ("korvane.*=true", or one area: "korvane.cloud=true") or by the argument --debug of either
// program, which turns every category on. Printed records never show the cloud's key or the
// client identifier (see maskClientIdentifiers).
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

enum class Build { Development, Shipped };

constexpr Build thisBuild()
{
#ifdef KORVANE_DEV_LOG
    return Build::Development;
#else
    return Build::Shipped;
#endif
}

// The argument that turns traces on in either program.
inline const QString kDebugArgument = QStringLiteral("--debug");

// Installs the process's message handler and category filter, treating records as `build` does
// (tests pass Shipped to see what a shipped build does); the program's arguments are looked at
// for --debug. Idempotent; records written before it is called follow Qt's defaults.
void install(Build build = thisBuild());

// Turns every category on and prints its records, in any build (what --debug does).
void enableTraces();

// A text that no printed record may show (the cloud's key, the client identifier): it is
// replaced by "[redacted]".
void keepOutOfTraces(const QString &secret);

// Hands every record to `capture` as well (tests assert on them), and turns the categories
// on while a capture is installed, in every build. An empty function removes it.
void setCapture(Capture capture);

} // namespace Diagnostics
