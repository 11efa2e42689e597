#pragma once

// QML faces of the registry's services and of the window's change notifiers. Each wrapper
// registers an existing C++ type as a QML singleton; create() hands out the object that
// already exists (the registry's service, or the engine's UiSession notifier) and keeps
// C++ ownership, so QML never deletes it. The services are handed over once, by
// registerServicesForQml(), before the first engine loads.

#include "app/app_service.h"
#include "cloud/supabase_cloud_service.h"
#include "database/database_service.h"
#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "store/log_service.h"
#include "store/run_history.h"
#include "sync/sync_alerts.h"
#include "sync/sync_service.h"
#include "ui/background_controller.h"
#include "ui/ui_session.h"

#include <QQmlEngine>

#include <stdexcept>

namespace korvane_qml {
template <typename T> T *keep(T *object)
{
    if (!object)
        throw std::logic_error("The services were not registered for QML before the engine loaded");
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}
} // namespace korvane_qml

struct SyncServiceForeign {
    Q_GADGET
    QML_FOREIGN(SyncService)
    QML_NAMED_ELEMENT(SyncService)
    QML_SINGLETON
public:
    static SyncService *create(QQmlEngine *, QJSEngine *) { return korvane_qml::keep(s_instance); }
    static inline SyncService *s_instance = nullptr;
};

struct DatabaseServiceForeign {
    Q_GADGET
    QML_FOREIGN(DatabaseService)
    QML_NAMED_ELEMENT(DatabaseService)
    QML_SINGLETON
public:
    static DatabaseService *create(QQmlEngine *, QJSEngine *) { return korvane_qml::keep(s_instance); }
    static inline DatabaseService *s_instance = nullptr;
};

// The registry's SupabaseCloudService, under the interface's name.
struct CloudServiceForeign {
    Q_GADGET
    QML_FOREIGN(SupabaseCloudService)
    QML_NAMED_ELEMENT(CloudService)
    QML_SINGLETON
public:
    static SupabaseCloudService *create(QQmlEngine *, QJSEngine *) { return korvane_qml::keep(s_instance); }
    static inline SupabaseCloudService *s_instance = nullptr;
};

struct LogServiceForeign {
    Q_GADGET
    QML_FOREIGN(LogService)
    QML_NAMED_ELEMENT(LogService)
    QML_SINGLETON
public:
    static LogService *create(QQmlEngine *, QJSEngine *) { return korvane_qml::keep(s_instance); }
    static inline LogService *s_instance = nullptr;
};

// The last runs, for the Synchronization page's "Recent syncs" (a list model).
struct RunHistoryForeign {
    Q_GADGET
    QML_FOREIGN(RunHistory)
    QML_NAMED_ELEMENT(RunHistory)
    QML_SINGLETON
public:
    static RunHistory *create(QQmlEngine *, QJSEngine *) { return korvane_qml::keep(s_instance); }
    static inline RunHistory *s_instance = nullptr;
};

// What needs attention: the Dashboard's bar when the phone's copy is stale.
struct SyncAlertsForeign {
    Q_GADGET
    QML_FOREIGN(SyncAlerts)
    QML_NAMED_ELEMENT(SyncAlerts)
    QML_SINGLETON
public:
    static SyncAlerts *create(QQmlEngine *, QJSEngine *) { return korvane_qml::keep(s_instance); }
    static inline SyncAlerts *s_instance = nullptr;
};

struct ThemeProviderForeign {
    Q_GADGET
    QML_FOREIGN(ThemeProvider)
    QML_NAMED_ELEMENT(ThemeProvider)
    QML_SINGLETON
public:
    static ThemeProvider *create(QQmlEngine *engine, QJSEngine *)
    {
        return korvane_qml::keep(UiSession::of(engine)->themeProvider());
    }
};

struct LocaleProviderForeign {
    Q_GADGET
    QML_FOREIGN(LocaleProvider)
    QML_NAMED_ELEMENT(LocaleProvider)
    QML_SINGLETON
public:
    static LocaleProvider *create(QQmlEngine *engine, QJSEngine *)
    {
        return korvane_qml::keep(UiSession::of(engine)->localeProvider());
    }
};

struct CloudStatusProviderForeign {
    Q_GADGET
    QML_FOREIGN(CloudStatusProvider)
    QML_NAMED_ELEMENT(CloudStatusProvider)
    QML_SINGLETON
public:
    static CloudStatusProvider *create(QQmlEngine *engine, QJSEngine *)
    {
        return korvane_qml::keep(UiSession::of(engine)->cloudStatusProvider());
    }
};

inline void registerServicesForQml(AppService &registry)
{
    SyncServiceForeign::s_instance = &registry.sync();
    DatabaseServiceForeign::s_instance = &registry.database();
    CloudServiceForeign::s_instance = &registry.cloud();
    LogServiceForeign::s_instance = &registry.logs();
    RunHistoryForeign::s_instance = &registry.history();
    SyncAlertsForeign::s_instance = &registry.alerts();
    UiSession::setRegistry(&registry);
    BackgroundController::setRegistry(&registry);
}
