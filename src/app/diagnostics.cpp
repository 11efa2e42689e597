#include "app/diagnostics.h"

#include "app/identifier_mask.h"
#include "app/visible_text.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>

#include <atomic>

// Off unless something turns them on: the rules, --debug, a development build or a capture.
Q_LOGGING_CATEGORY(lcApp, "korvane.app", QtFatalMsg)
Q_LOGGING_CATEGORY(lcSettings, "korvane.settings", QtFatalMsg)
Q_LOGGING_CATEGORY(lcActivityLog, "korvane.activitylog", QtFatalMsg)
Q_LOGGING_CATEGORY(lcDatabase, "korvane.database", QtFatalMsg)
Q_LOGGING_CATEGORY(lcSync, "korvane.sync", QtFatalMsg)
Q_LOGGING_CATEGORY(lcCloud, "korvane.cloud", QtFatalMsg)
Q_LOGGING_CATEGORY(lcConnectivity, "korvane.connectivity", QtFatalMsg)
Q_LOGGING_CATEGORY(lcUi, "korvane.ui", QtFatalMsg)

namespace {

struct State {
    QMutex mutex;
    Diagnostics::Capture capture;
    QStringList secrets;
    std::atomic<bool> capturing{false};
    std::atomic<bool> tracing{false};
    Diagnostics::Build build = Diagnostics::thisBuild();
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
    return name && qstrncmp(name, "korvane.", 8) == 0;
}

bool printsEverything(const State &s)
{
    return s.build == Diagnostics::Build::Development || s.tracing.load();
}

void filter(QLoggingCategory *category)
{
    State &s = state();
    // Qt's own filter applies the category's default (off) and then QT_LOGGING_RULES.
    if (s.previousFilter)
        s.previousFilter(category);
    if (!isOwnCategory(category->categoryName()))
        return;
    if (!printsEverything(s) && !s.capturing.load())
        return;
    category->setEnabled(QtInfoMsg, true);
    category->setEnabled(QtWarningMsg, true);
    category->setEnabled(QtCriticalMsg, true);
}

QString printable(State &s, const QString &text)
{
    // Records carry paths and server texts: they must not steer the terminal either.
    QString out = visibleControlCharacters(text);
    QMutexLocker lock(&s.mutex);
    for (const QString &secret : std::as_const(s.secrets))
        out.replace(secret, QStringLiteral("[redacted]"));
    return out;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    State &s = state();
    // Records carry request addresses and server texts: the client identifier in them is masked
    // wherever they go, Qt's own records included.
    const QString masked = maskClientIdentifiers(text);
    if (!isOwnCategory(context.category)) {
        if (s.previousHandler)
            s.previousHandler(type, context, masked);
        return;
    }
    const bool capturing = s.capturing.load();
    if (capturing) {
        QMutexLocker lock(&s.mutex);
        if (s.capture)
            s.capture(type, masked);
    }
    // A record that came only for the capture is not printed; one the rules turned on is.
    if (capturing && !printsEverything(s))
        return;
    if (s.previousHandler)
        s.previousHandler(type, context, printable(s, masked));
}

void reapplyFilter()
{
    // Re-applies the filter to every category that exists.
    QLoggingCategory::installFilter(filter);
}

} // namespace

namespace Diagnostics {

void install(Build build)
{
    State &s = state();
    if (s.installed)
        return;
    s.installed = true;
    s.build = build;
    if (QCoreApplication::instance() && QCoreApplication::arguments().contains(kDebugArgument))
        s.tracing = true;
    s.previousHandler = qInstallMessageHandler(handler);
    s.previousFilter = QLoggingCategory::installFilter(filter);
}

void enableTraces()
{
    install();
    state().tracing = true;
    reapplyFilter();
}

void keepOutOfTraces(const QString &secret)
{
    // Too short a text would be found everywhere.
    if (secret.size() < 4)
        return;
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.secrets.contains(secret))
        s.secrets.append(secret);
}

void setCapture(Capture capture)
{
    install();
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.capture = std::move(capture);
        s.capturing = static_cast<bool>(s.capture);
    }
    reapplyFilter();
}

} // namespace Diagnostics
