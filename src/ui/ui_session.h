#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTranslator>
#include <QUrl>

class AppService;
class CloudStatusProvider;
class LocaleProvider;
class PendingCall;
class SettingsBridge;
class ThemeProvider;

// Everything one window's QML needs beyond the registry's services: the three change
// notifiers, the settings facade, the language switch and the coroutine entry points. The
// services are the registry's (AppService::instance()), the one way to reach them.
// One session per QML engine, a child of that engine, so it lives exactly as long as the
// window's element tree. QML reaches it as the singleton `App`; the notifiers are exposed
// as their own singletons (see qml_singletons.h), all returning this session's objects.
//
// Coroutine entry points take the calling item as `context` and return a PendingCall:
//   App.performSync(page).then(result => { ... })
// The function gets the operation's result (true for operations without one), or the error's
// text (a string) when the operation threw, which pages do not show. It is not called at all
// when `context` is gone by the time the work ends: a page that was left shows nothing, and a
// window that was closed is not called into. (`result === undefined` checks stay harmless.)
class UiSession : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(QString applicationName READ applicationName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
public:
    explicit UiSession(QQmlEngine *engine);
    ~UiSession() override;

    // The engine's session, created on first use.
    static UiSession *of(QQmlEngine *engine);
    static UiSession *create(QQmlEngine *engine, QJSEngine *);

    ThemeProvider *themeProvider() const { return _theme; }
    LocaleProvider *localeProvider() const { return _locale; }
    CloudStatusProvider *cloudStatusProvider() const { return _cloudStatus; }
    SettingsBridge *settings() const { return _settings; }

    QString applicationName() const { return QStringLiteral("Korvane Cloud Sync"); }
    QString version() const { return QStringLiteral(KORVANE_VERSION); }

    // Brings the notifiers into line with the store and re-checks the cloud, once the
    // window has drawn its next frame. Calls made before that frame are merged into one.
    Q_INVOKABLE void reconcileAfterNextFrame(QQuickWindow *window);
    // The reconciliation itself: stored theme, stored language, then a cloud connection attempt.
    Q_INVOKABLE void reconcile();
    int reconciliationCount() const { return _reconciliations; }

    // SyncService.performSync: the run's boolean.
    Q_INVOKABLE PendingCall *performSync(QObject *context);
    // SyncService.requestStop, then the end of the run: true when it ended as stopped (false when
    // no run was going, or its upload had already completed).
    Q_INVOKABLE PendingCall *stopSync(QObject *context);
    // CloudStatusProvider.testConnection: the test's boolean (the provider notifies first).
    Q_INVOKABLE PendingCall *testCloudConnection(QObject *context);
    // DatabaseService.connectToDatabase(path), .testConnection(): booleans; .resetToDefault().
    Q_INVOKABLE PendingCall *connectDatabase(QObject *context, const QString &path);
    Q_INVOKABLE PendingCall *testDatabaseConnection(QObject *context);
    Q_INVOKABLE PendingCall *resetDatabaseToDefault(QObject *context);
    // LogService.clearLogs().
    Q_INVOKABLE PendingCall *clearLogs(QObject *context);
    // The support bundle (SupportBundle) written to `path`, replacing a file that is there (the
    // save dialog has asked): its size in bytes, or the error's text when it could not be written
    // (the program's own folder, the settings' folder and the database are refused).
    Q_INVOKABLE PendingCall *exportDiagnostics(QObject *context, const QString &path);
    // What the save dialog proposes: "korvane-diagnostics-<date>-<time>.zip".
    Q_INVOKABLE static QString diagnosticsFileName();

    // The local path of a file URL, as a file dialog hands it over.
    Q_INVOKABLE static QString localFilePath(const QUrl &url) { return url.toLocalFile(); }
    // Where the database file dialog opens: the folder of the stored database when it exists,
    // else the documents folder.
    Q_INVOKABLE static QUrl databaseDialogFolder();
    // Where the diagnostics save dialog opens.
    Q_INVOKABLE static QUrl documentsFolder();
    // Puts text on the system clipboard.
    Q_INVOKABLE static void copyText(const QString &text);

Q_SIGNALS:
    void reconciled();

private:
    static AppService &registry();
    void applyLanguage();
    template <typename T> static QCoro::Task<QVariant> _settled(QCoro::Task<T> work);
    template <typename T> PendingCall *_call(QObject *context, QCoro::Task<T> work);

    QQmlEngine *_engine;
    ThemeProvider *_theme;
    LocaleProvider *_locale;
    CloudStatusProvider *_cloudStatus;
    SettingsBridge *_settings;
    QTranslator _appTranslator;
    QTranslator _qtTranslator;
    QString _translationLanguage = QStringLiteral("en");
    bool _reconcilePending = false;
    int _reconciliations = 0;
};
