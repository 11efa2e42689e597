#include "ui/ui_session.h"

#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "services/app_service.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/database_service.h"
#include "services/diagnostic_logger.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "ui/settings_bridge.h"

#include <QCoreApplication>
#include <QCoro/QCoroQml>
#include <QLibraryInfo>
#include <QQuickWindow>

#include <memory>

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

QCoro::QmlTask UiSession::performSync(QObject *context)
{
    return _performSync(QPointer<QObject>(context));
}

QCoro::Task<QVariant> UiSession::_performSync(QPointer<QObject> context)
{
    QVariant result;
    try {
        result = co_await AppService::instance().sync().performSync();
    } catch (const std::exception &error) {
        // Not the user's message: the run reports its own failures as false.
        AppService::instance().logger().error(QStringLiteral("Sync ended with an error: ") +
                                              QString::fromUtf8(error.what()));
        result = QString::fromUtf8(error.what());
    }
    if (!context)
        co_return QVariant();
    co_return result;
}

QCoro::QmlTask UiSession::testCloudConnection(QObject *context)
{
    return _testCloudConnection(QPointer<QObject>(context));
}

QCoro::Task<QVariant> UiSession::_testCloudConnection(QPointer<QObject> context)
{
    QPointer<CloudStatusProvider> provider(_cloudStatus);
    const bool connected = co_await provider->testConnection();
    if (!context)
        co_return QVariant();
    co_return connected;
}
