/*
 * Routes Qt's log messages through one handler and one category filter, which share a single
 * State. Text is masked first; records of the program's own categories then go to the capture, if
 * one is set, and to the previous handler when console printing is on. Other records go straight
 * to the previous handler.
 */
#include "app/diagnostics.h"

#include "app/identifier_mask.h"
#include "app/visible_text.h"

#include <QMutex>

#include <atomic>

Q_LOGGING_CATEGORY(lcApp, "korvane.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "korvane.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcActivityLog, "korvane.activitylog", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDatabase, "korvane.database", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "korvane.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCloud, "korvane.cloud", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConnectivity, "korvane.connectivity", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "korvane.ui", QtInfoMsg)

namespace {

struct State {
    QMutex mutex;
    Diagnostics::Capture capture;
    std::atomic<bool> capturing{false};
    QtMessageHandler previousHandler = nullptr;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
    bool installed = false;
};

State &state()
{
    // Never destroyed: worker threads may still write records while statics are torn down.
    static auto *instance = new State;
    return *instance;
}

bool isOwnCategory(const char *name)
{
    // The eight characters include the dot, so korvane.sync matches and a bare korvane does not. A
    // record without a category name counts as foreign.
    return name && qstrncmp(name, "korvane.", 8) == 0;
}

void filter(QLoggingCategory *category)
{
    State &s = state();
    // Still null during install: Qt runs a new filter over the existing categories before it
    // returns the old one.
    if (s.previousFilter)
        s.previousFilter(category);
    if (!isOwnCategory(category->categoryName()))
        return;
    const bool on = Diagnostics::consolePrinting() || s.capturing.load();
    category->setEnabled(QtDebugMsg, false);
    category->setEnabled(QtInfoMsg, on);
    category->setEnabled(QtWarningMsg, on);
    category->setEnabled(QtCriticalMsg, on);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    State &s = state();
    // Records carry request addresses and server texts: the client identifier in them is masked
    // wherever they go, Qt's own records included.
    const QString masked = maskClientIdentifiers(text);
    if (isOwnCategory(context.category)) {
        if (s.capturing.load()) {
            // The capture runs under the lock, so once setCapture returns, the old one is neither
            // running nor called again. It must not log to an own category itself, as the mutex is
            // not recursive.
            QMutexLocker lock(&s.mutex);
            if (s.capture)
                s.capture(type, masked);
        }
        if (!Diagnostics::consolePrinting())
            return;
        // They must not steer the terminal either.
        if (s.previousHandler)
            s.previousHandler(type, context, visibleControlCharacters(masked));
        return;
    }
    if (s.previousHandler)
        s.previousHandler(type, context, masked);
}

} // namespace

namespace Diagnostics {

void install()
{
    State &s = state();
    // A second installation would store handler and filter as their own predecessors, and each
    // would then call itself without end.
    if (s.installed)
        return;
    s.installed = true;
    s.previousHandler = qInstallMessageHandler(handler);
    s.previousFilter = QLoggingCategory::installFilter(filter);
}

void setCapture(Capture capture)
{
    install();
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.capture = std::move(capture);
        // Set before the filter is applied again below, which reads it to switch the categories.
        s.capturing = static_cast<bool>(s.capture);
    }
    // Re-applies the filter to every category that exists.
    QLoggingCategory::installFilter(filter);
}

} // namespace Diagnostics
