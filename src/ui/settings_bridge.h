#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

class SettingsService;

// The settings store as QML sees it (singleton `Settings`): each read goes to the registry's
// SettingsService, so a page reading at build time always sees the latest written value.
// Reads are invokables on purpose: QML bindings do not track them, and a page decides when it
// rebuilds. Absent optional values come back as undefined.
class SettingsBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
public:
    explicit SettingsBridge(SettingsService &store, QObject *parent = nullptr)
        : QObject(parent), _store(store)
    {
    }
    static SettingsBridge *create(QQmlEngine *engine, QJSEngine *);

    Q_INVOKABLE QVariant databasePath() const;
    Q_INVOKABLE void setDatabasePath(const QString &path);
    Q_INVOKABLE bool autoSync() const;
    Q_INVOKABLE void setAutoSync(bool value);
    Q_INVOKABLE qint64 syncInterval() const;
    Q_INVOKABLE void setSyncInterval(qint64 hours);
    Q_INVOKABLE bool encryptionEnabled() const;
    Q_INVOKABLE void setEncryptionEnabled(bool value);
    Q_INVOKABLE bool darkTheme() const;
    Q_INVOKABLE void setDarkTheme(bool value);
    Q_INVOKABLE QString language() const;
    Q_INVOKABLE void setLanguage(const QString &code);
    // The installation's client identifier, which the mobile app uses too. Made and stored
    // here when none is stored any more (a store cleared while the window is open); empty
    // only when it cannot be stored.
    Q_INVOKABLE QString clientId() const;
    // Stores the identifier when it is valid (as `korvane-sync client-id ID` checks it).
    Q_INVOKABLE bool setClientId(const QString &id);
    // Why an identifier cannot be used, in the interface language; empty when it can.
    Q_INVOKABLE QString clientIdProblem(const QString &id) const;
    // When the identifier had to be made anew because the stored one was lost, as
    // "yyyy-MM-dd HH:mm:ss" local time; empty otherwise (and once the user has set one).
    Q_INVOKABLE QString clientIdRenewedAtText() const;
    // Below this length an identifier can be guessed.
    Q_PROPERTY(int guessableClientIdLength READ guessableClientIdLength CONSTANT)
    int guessableClientIdLength() const;

    // Whether the key is stored at all.
    Q_INVOKABLE bool contains(const QString &key) const;

    // Last sync statistics; the time is undefined until a sync has succeeded.
    Q_INVOKABLE QVariant lastSyncTime() const;
    // The same, as "yyyy-MM-dd HH:mm:ss" local time, or an empty text.
    Q_INVOKABLE QString lastSyncTimeText() const;
    Q_INVOKABLE qint64 lastSyncSize() const;
    Q_INVOKABLE qint64 lastSyncDuration() const;
    Q_INVOKABLE bool lastSyncSuccess() const;

    // Byte-size text: "512B", "1.5KB", "2.0MB".
    Q_INVOKABLE static QString formatBytes(qint64 bytes);

Q_SIGNALS:
    // The auto-sync switch or the interval was written.
    void syncScheduleChanged();

private:
    SettingsService &_store;
};
