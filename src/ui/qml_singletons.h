#pragma once

// QML faces of the registry's services and of the window's change notifiers. Each wrapper
// registers an existing C++ type as a QML singleton; create() hands out the object that
// already exists (the registry's service, or the engine's UiSession notifier) and keeps
// C++ ownership, so QML never deletes it. The registry (AppService::instance()) must be
// initialized before the first engine loads; a service read before that throws, naming it.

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
#include "ui/ui_session.h"

#include <QQmlEngine>

namespace korvane_qml {
template <typename T> T *keep(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}
} // namespace korvane_qml

// One wrapper: the C++ type, its QML name, and the object, found from `engine`.
#define KORVANE_QML_SINGLETON(Type, QmlName, object)                                                         \
    struct QmlName##Singleton {                                                                              \
        Q_GADGET                                                                                             \
        QML_FOREIGN(Type)                                                                                    \
        QML_NAMED_ELEMENT(QmlName)                                                                           \
        QML_SINGLETON                                                                                        \
    public:                                                                                                  \
        static Type *create([[maybe_unused]] QQmlEngine *engine, QJSEngine *)                                \
        {                                                                                                    \
            return korvane_qml::keep(object);                                                                \
        }                                                                                                    \
    };

KORVANE_QML_SINGLETON(SyncService, SyncService, &AppService::instance().sync())
KORVANE_QML_SINGLETON(DatabaseService, DatabaseService, &AppService::instance().database())
// The registry's SupabaseCloudService, under the interface's name.
KORVANE_QML_SINGLETON(SupabaseCloudService, CloudService, &AppService::instance().cloud())
KORVANE_QML_SINGLETON(LogService, LogService, &AppService::instance().logs())
KORVANE_QML_SINGLETON(ThemeProvider, ThemeProvider, UiSession::of(engine)->themeProvider())
KORVANE_QML_SINGLETON(LocaleProvider, LocaleProvider, UiSession::of(engine)->localeProvider())
KORVANE_QML_SINGLETON(CloudStatusProvider, CloudStatusProvider, UiSession::of(engine)->cloudStatusProvider())
// The last runs, for the Synchronization page's "Recent syncs" (a list model).
KORVANE_QML_SINGLETON(RunHistory, RunHistory, &AppService::instance().history())
// What needs attention: the Dashboard's bar when the phone's copy is stale.
KORVANE_QML_SINGLETON(SyncAlerts, SyncAlerts, &AppService::instance().alerts())
