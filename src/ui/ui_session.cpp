#include "ui/ui_session.h"

#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "services/app_service.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/database_service.h"
#include "services/diagnostic_logger.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "ui/settings_bridge.h"

#include <QCoreApplication>
#include <QCoro/QCoroQml>
#include <QLibraryInfo>
#include <QQuickWindow>

#include <memory>
#include <type_traits>

UiSession::UiSession(QQmlEngine *engine)
    : QObject(engine), _engine(engine), _theme(new ThemeProvider(this)), _locale(new LocaleProvider(this)),
      _cloudStatus(new CloudStatusProvider), _settings(new SettingsBridge(this))
{
    // QmlTask must be known to the engine before the first entry point returns one.
    static const bool qmlTaskRegistered = [] {
        QCoro::Qml::registerTypes();
        return true;
    }();
    Q_UNUSED(qmlTaskRegistered);

    _cloudStatus->setParent(this);
    QObject::connect(_locale, &LocaleProvider::localeChanged, this, &UiSession::applyLanguage);
}

UiSession::~UiSession()
{
    QCoreApplication::removeTranslator(&_appTranslator);
    QCoreApplication::removeTranslator(&_qtTranslator);
}

UiSession *UiSession::of(QQmlEngine *engine)
{
    if (auto *session = engine->findChild<UiSession *>(QString(), Qt::FindDirectChildrenOnly))
        return session;
    return new UiSession(engine);
}

UiSession *UiSession::create(QQmlEngine *engine, QJSEngine *)
{
    UiSession *session = of(engine);
    QJSEngine::setObjectOwnership(session, QJSEngine::CppOwnership);
    return session;
}

bool UiSession::isDatabaseConnected() const
{
    return AppService::instance().database().isConnected();
}

bool UiSession::isCloudServiceConnected() const
{
    return AppService::instance().cloud().isConnected();
}

void UiSession::reconcileAfterNextFrame(QQuickWindow *window)
{
    if (_reconcilePending)
        return;
    _reconcilePending = true;
    if (!window) {
        reconcile();
        return;
    }
    // frameSwapped may come from the render thread; the queued connection brings it here.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, connection] {
            QObject::disconnect(*connection);
            if (_reconcilePending)
                reconcile();
        },
        Qt::QueuedConnection);
    window->update();
}

void UiSession::reconcile()
{
    _reconcilePending = false;
    AppService &registry = AppService::instance();
    const bool dark = registry.settings().darkTheme();
    if (dark != _theme->isDarkMode())
        _theme->setTheme(dark);
    const QString language = registry.settings().language();
    if (language != _locale->languageCode())
        _locale->setLocale(language);
    _cloudStatus->setCloudService(&registry.cloud());
    ++_reconciliations;
    Q_EMIT reconciled();
}

void UiSession::applyLanguage()
{
    const QString language = _locale->languageCode();
    const QString wanted = language == QLatin1String("fr") ? language : QStringLiteral("en");
    if (wanted != _translationLanguage) {
        QCoreApplication::removeTranslator(&_appTranslator);
        QCoreApplication::removeTranslator(&_qtTranslator);
        if (wanted != QLatin1String("en")) {
            if (_appTranslator.load(QStringLiteral(":/i18n/korvane_") + wanted + QStringLiteral(".qm")))
                QCoreApplication::installTranslator(&_appTranslator);
            // The controls' own texts, when the system has Qt's translations.
            if (_qtTranslator.load(QStringLiteral("qt_") + wanted,
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QCoreApplication::installTranslator(&_qtTranslator);
        }
        _translationLanguage = wanted;
    }
    _engine->setUiLanguage(language);
    _engine->retranslate();
}

template <typename T>
QCoro::Task<QVariant> UiSession::_guarded(QPointer<QObject> context, QCoro::Task<T> work)
{
    QVariant result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            result = true;
        } else {
            result = QVariant::fromValue(co_await std::move(work));
        }
    } catch (const std::exception &error) {
        // Services report expected failures as false; this is the unexpected kind.
        const QString text = QString::fromUtf8(error.what());
        AppService::instance().logger().error(QStringLiteral("Page action ended with an error: ") + text);
        result = text;
    }
    if (!context)
        co_return QVariant();
    co_return result;
}

QCoro::QmlTask UiSession::performSync(QObject *context)
{
    return _guarded(QPointer<QObject>(context), AppService::instance().sync().performSync());
}

QCoro::QmlTask UiSession::testCloudConnection(QObject *context)
{
    return _guarded(QPointer<QObject>(context), _cloudStatus->testConnection());
}

QCoro::QmlTask UiSession::connectDatabase(QObject *context, const QString &path)
{
    return _guarded(QPointer<QObject>(context), AppService::instance().database().connectToDatabase(path));
}

QCoro::QmlTask UiSession::testDatabaseConnection(QObject *context)
{
    return _guarded(QPointer<QObject>(context), AppService::instance().database().testConnection());
}

QCoro::QmlTask UiSession::resetDatabaseToDefault(QObject *context)
{
    return _guarded(QPointer<QObject>(context), AppService::instance().database().resetToDefault());
}

QCoro::QmlTask UiSession::clearLogs(QObject *context)
{
    return _guarded(QPointer<QObject>(context), AppService::instance().logs().clearLogs());
}

QVariantList UiSession::logEntries() const
{
    QVariantList entries;
    const QList<LogEntry> logs = AppService::instance().logs().logs();
    entries.reserve(logs.size());
    for (const LogEntry &entry : logs)
        entries.append(QVariantMap{{QStringLiteral("formattedTimestamp"), entry.formattedTimestamp()},
                                   {QStringLiteral("timestamp"), entry.timestamp()},
                                   {QStringLiteral("message"), entry.message()},
                                   {QStringLiteral("isError"), entry.isError()}});
    return entries;
}
