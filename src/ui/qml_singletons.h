#pragma once

// QML faces of the registry's services and of the window's change notifiers. Each wrapper
// registers an existing C++ type as a QML singleton; create() hands out the object that
// already exists (the registry's service, or the engine's UiSession notifier) and keeps
// C++ ownership, so QML never deletes it.

#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "services/app_service.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/database_service.h"
#include "services/log_service.h"
#include "services/sync_service.h"
#include "ui/ui_session.h"

#include <QQmlEngine>

namespace korvane_qml {
template <typename T> T *keep(T *object)
{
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
    static SyncService *create(QQmlEngine *, QJSEngine *)
    {
        return korvane_qml::keep(&AppService::instance().sync());
    }
};

struct DatabaseServiceForeign {
    Q_GADGET
    QML_FOREIGN(DatabaseService)
    QML_NAMED_ELEMENT(DatabaseService)
    QML_SINGLETON
public:
    static DatabaseService *create(QQmlEngine *, QJSEngine *)
    {
        return korvane_qml::keep(&AppService::instance().database());
    }
};

// The registry's SupabaseCloudService, under the interface's name.
struct CloudServiceForeign {
    Q_GADGET
    QML_FOREIGN(SupabaseCloudService)
    QML_NAMED_ELEMENT(CloudService)
    QML_SINGLETON
public:
    static SupabaseCloudService *create(QQmlEngine *, QJSEngine *)
    {
        return korvane_qml::keep(&AppService::instance().cloud());
    }
};

struct LogServiceForeign {
    Q_GADGET
    QML_FOREIGN(LogService)
    QML_NAMED_ELEMENT(LogService)
    QML_SINGLETON
public:
    static LogService *create(QQmlEngine *, QJSEngine *)
    {
        return korvane_qml::keep(&AppService::instance().logs());
    }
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
