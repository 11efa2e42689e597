#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

class SettingsService;

// The settings store as QML sees it (singleton `Settings`): one property per setting, read from
// the registry's SettingsService and notified whenever the store tells of a change, whoever made
// it (a page, the sync run, or korvane-sync once reload() has picked it up). Writing a property
// writes the store at once. Absent optional values come back as undefined.
class SettingsBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
    Q_PROPERTY(QVariant databasePath READ databasePath WRITE setDatabasePath NOTIFY databasePathChanged)
    Q_PROPERTY(bool autoSync READ autoSync WRITE setAutoSync NOTIFY autoSyncChanged)
    Q_PROPERTY(qint64 syncInterval READ syncInterval WRITE setSyncInterval NOTIFY syncIntervalChanged)
    Q_PROPERTY(bool encryptionEnabled READ encryptionEnabled WRITE setEncryptionEnabled NOTIFY
                   encryptionEnabledChanged)
    Q_PROPERTY(bool darkTheme READ darkTheme WRITE setDarkTheme NOTIFY darkThemeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    // The installation's client identifier, which the mobile app uses too; empty only when none
    // can be stored. Set it with setClientId(), which checks it.
    Q_PROPERTY(QString clientId READ clientId NOTIFY clientIdChanged)
    // When the identifier had to be made anew because the stored one was lost, as
    // "yyyy-MM-dd HH:mm:ss" local time; empty otherwise (and once the user has set one).
    Q_PROPERTY(QString clientIdRenewedAtText READ clientIdRenewedAtText NOTIFY clientIdChanged)
    // Below this length an identifier can be guessed.
    Q_PROPERTY(int guessableClientIdLength READ guessableClientIdLength CONSTANT)
    // Last sync statistics; the time is undefined until a sync has succeeded.
    Q_PROPERTY(QVariant lastSyncTime READ lastSyncTime NOTIFY lastSyncChanged)
    // The same, as "yyyy-MM-dd HH:mm:ss" local time, or an empty text.
    Q_PROPERTY(QString lastSyncTimeText READ lastSyncTimeText NOTIFY lastSyncChanged)
    Q_PROPERTY(qint64 lastSyncSize READ lastSyncSize NOTIFY lastSyncChanged)
    Q_PROPERTY(qint64 lastSyncDuration READ lastSyncDuration NOTIFY lastSyncChanged)
    Q_PROPERTY(bool lastSyncSuccess READ lastSyncSuccess NOTIFY lastSyncChanged)
public:
    explicit SettingsBridge(SettingsService &store, QObject *parent = nullptr);
    static SettingsBridge *create(QQmlEngine *engine, QJSEngine *);

    QVariant databasePath() const;
    void setDatabasePath(const QVariant &path);
    bool autoSync() const;
    void setAutoSync(bool value);
    qint64 syncInterval() const;
    void setSyncInterval(qint64 hours);
    bool encryptionEnabled() const;
    void setEncryptionEnabled(bool value);
    bool darkTheme() const;
    void setDarkTheme(bool value);
    QString language() const;
    void setLanguage(const QString &code);
    QString clientId() const;
    QString clientIdRenewedAtText() const;
    int guessableClientIdLength() const;
    QVariant lastSyncTime() const;
    QString lastSyncTimeText() const;
    qint64 lastSyncSize() const;
    qint64 lastSyncDuration() const;
    bool lastSyncSuccess() const;

    // Stores the identifier when it is valid (as `korvane-sync client-id ID` checks it).
    Q_INVOKABLE bool setClientId(const QString &id);
    // Why an identifier cannot be used, in the interface language; empty when it can.
    Q_INVOKABLE QString clientIdProblem(const QString &id) const;
    // Whether the key is stored at all.
    Q_INVOKABLE bool contains(const QString &key) const;
    // Reads the store again from its file, picking up what korvane-sync wrote since; what changed
    // is notified. Pages call it when they are built.
    Q_INVOKABLE void reload();
    // Makes and stores an identifier when none usable is stored (the store was cleared while the
    // window was open); the Settings page, which shows it, asks when it is built.
    Q_INVOKABLE void ensureClientId();

    // Byte-size text: "512B", "1.5KB", "2.0MB".
    Q_INVOKABLE static QString formatBytes(qint64 bytes);

Q_SIGNALS:
    void databasePathChanged();
    void autoSyncChanged();
    void syncIntervalChanged();
    void encryptionEnabledChanged();
    void darkThemeChanged();
    void languageChanged();
    void clientIdChanged();
    void lastSyncChanged();
    // The user switched auto-sync or chose an interval: the scheduler looks again at once.
    void syncScheduleChanged();

private:
    void storeChanged(const QString &key);

    SettingsService &_store;
};
