/*
 * Joins one QML engine to the program's services. An action starts a service coroutine, _settled
 * turns its result or its error text into a QVariant, and _call delivers that through the
 * PendingCall returned to QML. Reconciliation copies the stored theme and language into the
 * notifiers; a changed language comes back through localeChanged to applyLanguage, which swaps the
 * translators and retranslates the engine. The registry must be initialized before a session is
 * built, because the constructor already reads its settings.
 */
#include "ui/ui_session.h"

#include "app/app_service.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "app/output_target.h"
#include "app/support_bundle.h"
#include "cloud/supabase_cloud_service.h"
#include "database/database_service.h"
#include "platform/off_thread.h"
#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "sync/sync_service.h"
#include "ui/pending_call.h"
#include "ui/settings_bridge.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQuickWindow>
#include <QStandardPaths>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace {

// A free coroutine, so that the session may go while it waits.
QCoro::Task<bool> stopped(SyncService &sync)
{
    // Read before the wait, since the status afterwards no longer tells whether a run was going.
    // Without it, an idle service whose earlier run had been stopped could give true.
    const bool running = sync.status() == SyncService::SyncStatus::Running;
    co_await sync.stopAndWait();
    const bool stoppedIt = running && sync.lastRunStopped();
    co_return stoppedIt;
}

// A free coroutine too. The settings and paths are read here, on the UI thread; the files are
// read and the archive written on the pool.
QCoro::Task<qint64> writeSupportBundle(AppService &registry, QString path)
{
    OutputWords words;
    words.database = QStringLiteral("the inventory database");
    words.chooseAnother = QStringLiteral("choose another file");
    const QString database =
        registry.settings().databasePath().value_or(registry.config().defaultDatabasePath);
    // The file dialog has asked whether to replace a file that is there.
    const QString problem = outputTargetProblem(path, database, registry.config().appDirectory, true, words);
    // Thrown inside the coroutine, so it does not reach exportDiagnostics directly: the task keeps
    // it until _settled awaits it and turns it into text.
    if (!problem.isEmpty())
        throw KorvaneError(problem);
    // gather runs in the capture list, before the work is handed over. The lambda owns its sources
    // and path, so the pool thread needs neither the registry nor this frame.
    auto write = [sources = SupportBundle::gather(registry.settings(), registry.config()), path] {
        return SupportBundle::write(sources, QFileInfo(path).absoluteFilePath(), true);
    };
    // A failed write is rethrown at this await, so the log line below follows a finished archive
    // only.
    const qint64 size = co_await runOffThread(std::move(write));
    qCInfo(lcUi).noquote() << "Support bundle written to" << path;
    co_return size;
}

} // namespace

AppService &UiSession::registry()
{
    return AppService::instance();
}

UiSession::UiSession(QQmlEngine *engine)
    : QObject(engine), _engine(engine), _theme(new ThemeProvider(this)), _locale(new LocaleProvider(this)),
      _cloudStatus(new CloudStatusProvider), _settings(new SettingsBridge(registry().settings(), this))
{
    // Built without a parent above; as a child it is deleted with the session, like the other
    // notifiers.
    _cloudStatus->setParent(this);
    QObject::connect(_locale, &LocaleProvider::localeChanged, this, &UiSession::applyLanguage);
}

UiSession::~UiSession()
{
    // The translators are members, so the application lets go of them before they are destroyed.
    // Removing one that was not installed does nothing.
    QCoreApplication::removeTranslator(&_appTranslator);
    QCoreApplication::removeTranslator(&_qtTranslator);
}

UiSession *UiSession::of(QQmlEngine *engine)
{
    // The parent link is the only record of the session: the constructor makes it a direct child
    // of the engine, and a later call finds it here.
    if (auto *session = engine->findChild<UiSession *>(QString(), Qt::FindDirectChildrenOnly))
        return session;
    return new UiSession(engine);
}

UiSession *UiSession::create(QQmlEngine *engine, QJSEngine *)
{
    UiSession *session = of(engine);
    // The engine already deletes the session as its parent; CppOwnership keeps the QML side from
    // deleting it as well.
    QJSEngine::setObjectOwnership(session, QJSEngine::CppOwnership);
    return session;
}

void UiSession::reconcileAfterNextFrame(QQuickWindow *window)
{
    if (_reconcilePending)
        return;
    _reconcilePending = true;
    // No window means no frame to wait for, so the work is done at once; reconcile clears the flag
    // just set.
    if (!window) {
        reconcile();
        return;
    }
    // frameSwapped may come from the render thread; the queued connection brings it here.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, connection] {
            // Makes the connection one-shot. Further frames may already be queued by now, or
            // reconcile may have been called directly; the flag turns those late deliveries into
            // nothing.
            QObject::disconnect(*connection);
            if (_reconcilePending)
                reconcile();
        },
        Qt::QueuedConnection);
    // An idle window may draw no frame by itself, and frameSwapped would then not come.
    window->update();
}

void UiSession::reconcile()
{
    // Cleared first, so that a request made by a listener during this pass schedules a new one.
    _reconcilePending = false;
    AppService &registry = UiSession::registry();
    const bool dark = registry.settings().darkTheme();
    if (dark != _theme->isDarkMode())
        _theme->setTheme(dark);
    const QString language = registry.settings().language();
    if (language != _locale->languageCode())
        _locale->setLocale(language);
    _cloudStatus->setCloudService(&registry.cloud());
    // Raised before the signal, so a listener reads the count with this pass in it.
    ++_reconciliations;
    Q_EMIT reconciled();
}

void UiSession::applyLanguage()
{
    const QString language = _locale->languageCode();
    // French is the one translation loaded; with "de" the texts stay English, while the engine
    // below is still told "de".
    const QString wanted = language == QLatin1String("fr") ? language : QStringLiteral("en");
    // The field starts as "en", so a start in English loads nothing. Switching from "de" to "en"
    // touches no translator either.
    if (wanted != _translationLanguage) {
        QCoreApplication::removeTranslator(&_appTranslator);
        QCoreApplication::removeTranslator(&_qtTranslator);
        if (wanted != QLatin1String("en")) {
            if (_appTranslator.load(QStringLiteral(":/i18n/korvane_") + wanted + QStringLiteral(".qm")))
                QCoreApplication::installTranslator(&_appTranslator);
            // Qt's own texts (the fallback file dialog's buttons): carried in the resources,
            // else the system's when it has them.
            if (_qtTranslator.load(QStringLiteral(":/i18n/qtbase_") + wanted + QStringLiteral(".qm")) ||
                _qtTranslator.load(QStringLiteral("qt_") + wanted,
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QCoreApplication::installTranslator(&_qtTranslator);
        }
        _translationLanguage = wanted;
    }
    // Outside the condition, because the engine's language can change while the translators stay
    // the same. Retranslating comes last, when the new translators are in place.
    _engine->setUiLanguage(language);
    _engine->retranslate();
}

template <typename T> QCoro::Task<QVariant> UiSession::_settled(QCoro::Task<T> work)
{
    // The await stands inside the try because a task's stored exception is rethrown there.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_return QVariant(true);
        } else {
            co_return QVariant::fromValue(co_await std::move(work));
        }
    } catch (const std::exception &error) {
        // Services report expected failures as false; this is the unexpected kind.
        const QString text = QString::fromUtf8(error.what());
        qCCritical(lcUi).noquote().nospace() << "Page action ended with an error: " << text;
        co_return QVariant(text);
    }
}

template <typename T> PendingCall *UiSession::_call(QObject *context, QCoro::Task<T> work)
{
    // Without a context the session stands in, and the call is then tied to the window instead of
    // a page.
    auto *call = new PendingCall(context ? context : this);
    // Skipped when the call (with its item) is gone.
    QCoro::connect(_settled(std::move(work)), call, [call](const QVariant &result) { call->finish(result); });
    return call;
}

PendingCall *UiSession::performSync(QObject *context)
{
    return _call(context, registry().sync().performSync());
}

PendingCall *UiSession::stopSync(QObject *context)
{
    return _call(context, stopped(registry().sync()));
}

PendingCall *UiSession::testCloudConnection(QObject *context)
{
    return _call(context, _cloudStatus->testConnection());
}

PendingCall *UiSession::connectDatabase(QObject *context, const QString &path)
{
    return _call(context, registry().database().connectToDatabase(path));
}

PendingCall *UiSession::testDatabaseConnection(QObject *context)
{
    return _call(context, registry().database().testConnection());
}

PendingCall *UiSession::resetDatabaseToDefault(QObject *context)
{
    return _call(context, registry().database().resetToDefault());
}

PendingCall *UiSession::clearLogs(QObject *context)
{
    return _call(context, registry().logs().clearLogs());
}

PendingCall *UiSession::exportDiagnostics(QObject *context, const QString &path)
{
    return _call(context, writeSupportBundle(registry(), path));
}

QString UiSession::diagnosticsFileName()
{
    return SupportBundle::suggestedFileName(QDateTime::currentDateTime());
}

QUrl UiSession::databaseDialogFolder()
{
    if (const auto path = registry().settings().databasePath(); path && !path->isEmpty()) {
        const QFileInfo file(*path);
        // The folder is checked, not the file: a deleted database still opens the dialog where it
        // used to be.
        if (file.absoluteDir().exists())
            return QUrl::fromLocalFile(file.absolutePath());
    }
    return documentsFolder();
}

QUrl UiSession::documentsFolder()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void UiSession::copyText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

// Texts of Qt's fallback file dialog that Qt's own translations lack; our French has them.
[[maybe_unused]] static const char *const kFileDialogTexts[] = {
    QT_TRANSLATE_NOOP("FileDialog", "Filter"),
    QT_TRANSLATE_NOOP("FileDialog", "File name"),
};
