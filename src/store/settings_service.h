#pragma once

#include "database/row_counts.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Typed access to the user's persisted settings and the last sync's statistics, over
// QSettings. Every read goes to the store and every write is flushed at once, so a value
// written by one part of the program (or by the command-line companion) is seen by the
// next read and survives a crash right after the change. A stored value that cannot be
// read as its key's type reads as the key's default, with a warning record. It tells of every
// value that changed (valueChanged), whoever wrote it: this process, or another one whose writes
// reload() picked up.
class SettingsService : public QObject {
    Q_OBJECT
public:
    static inline const QString kDatabasePath = QStringLiteral("database_path");
    static inline const QString kAutoSync = QStringLiteral("auto_sync");
    // Milliseconds since the epoch when auto-sync was last switched on.
    static inline const QString kAutoSyncEnabledAt = QStringLiteral("auto_sync_enabled_at");
    static inline const QString kSyncInterval = QStringLiteral("sync_interval");
    static inline const QString kEncryptionEnabled = QStringLiteral("encryption_enabled");
    static inline const QString kDarkTheme = QStringLiteral("dark_theme");
    static inline const QString kLanguage = QStringLiteral("language");
    static inline const QString kLastSyncTime = QStringLiteral("last_sync_time");
    static inline const QString kLastSyncSize = QStringLiteral("last_sync_size");
    static inline const QString kLastSyncDuration = QStringLiteral("last_sync_duration");
    static inline const QString kLastSyncSuccess = QStringLiteral("last_sync_success");
    // The rows of each table that the last successful sync uploaded (compact JSON, RowCounts):
    // what the phone's copy holds, which the next run's data is compared with.
    static inline const QString kLastSyncRows = QStringLiteral("last_sync_rows");
    static inline const QString kClientId = QStringLiteral("client_id");
    // Milliseconds since the epoch when an identifier was made anew because the stored one was
    // lost; kept until the user sets one, and until then shown with the identifier.
    static inline const QString kClientIdRenewedAt = QStringLiteral("client_id_renewed_at");
    // The kClientIdRenewedAt value the activity log has told of.
    static inline const QString kClientIdRenewalLogged = QStringLiteral("client_id_renewal_logged");

    // The platform's store for this program, or the INI file `storeFile`.
    explicit SettingsService(QString storeFile = {}, QObject *parent = nullptr);
    ~SettingsService() override;

    // Opens the store; throws std::runtime_error when it cannot be read or written. On Unix the
    // store file is made owner-only (and the platform store's folder too). A store that lost its
    // identifier gets it back from the copy (clientIdCopyPath()), and the copy follows the store.
    QCoro::Task<> initialize();

    std::optional<QString> databasePath() const;
    void setDatabasePath(const QString &path);

    bool autoSync() const;
    // Switching it on also records the moment, from which the first automatic run counts.
    void setAutoSync(bool value);
    std::optional<qint64> autoSyncEnabledAt() const;
    void setAutoSyncEnabledAt(qint64 msSinceEpoch);

    qint64 syncInterval() const;
    void setSyncInterval(qint64 hours);

    bool encryptionEnabled() const;
    void setEncryptionEnabled(bool value);

    bool darkTheme() const;
    void setDarkTheme(bool value);

    QString language() const;
    void setLanguage(const QString &code);

    // Local time; none when no sync has succeeded yet.
    std::optional<QDateTime> lastSyncTime() const;
    void setLastSyncTime(const QDateTime &time);
    // Microseconds since the epoch, stored as milliseconds rounded toward the earlier instant.
    void setLastSyncTimeMicros(qint64 microsSinceEpoch);

    qint64 lastSyncSize() const;
    void setLastSyncSize(qint64 bytes);

    qint64 lastSyncDuration() const;
    void setLastSyncDuration(qint64 seconds);

    bool lastSyncSuccess() const;
    void setLastSyncSuccess(bool value);

    // None before the first successful sync, after the identifier changed (another object, which
    // holds nothing yet), and when the stored value cannot be read.
    std::optional<RowCounts> lastSyncRows() const;
    void setLastSyncRows(const RowCounts &rows);

    // The installation's identifier; none when not provisioned or when the stored value is unusable.
    std::optional<QString> clientId() const;
    // Base64 of the UTF-8 of clientId; none without one. Computed on every read.
    std::optional<QString> encryptionKey() const;
    // Refuses (with a reason in *error) anything that is not 1-128 of [A-Za-z0-9._-], or "." / "..",
    // and fails (with the reason) when the store or the identifier's copy could not be written.
    bool setClientId(const QString &id, QString *error = nullptr);
    static QString clientIdError(const QString &id);
    // The stored identifier; when none usable is stored, the one its copy holds, stored again;
    // without that, a new one from the secure random source, stored before it is returned.
    // Throws std::runtime_error when it cannot be made or kept.
    QString ensureClientId();

    // A second owner-only file beside the store that holds only the identifier: a store that is
    // damaged, or rewritten from what could be read of it, cannot take the identifier with it.
    QString clientIdCopyPath() const;
    // When an identifier had to be made anew because the stored one was lost: the time.
    std::optional<QDateTime> clientIdRenewedAt() const;
    // The renewal the activity log has not told of yet, marked as told; none when there is none.
    std::optional<QDateTime> takeUntoldClientIdRenewal();
    // Called after an identifier has been made anew (the registry writes the activity log then).
    void setClientIdRenewalListener(std::function<void()> listener)
    {
        _renewalListener = std::move(listener);
    }
    // The activity-log entry that tells of a renewal.
    static QString clientIdRenewalMessage(const QDateTime &at);
    // 128 bits and more of the secure random source as 26 lowercase base32 characters.
    static QString generateClientId();
    // Below this length an identifier (the whole secret of the payload) can be guessed.
    static constexpr qsizetype kGuessableBelow = 16;

    // Every stored key with its value as text, sorted by key (the diagnostics' copy of the
    // settings, which masks the identifier).
    QList<std::pair<QString, QString>> storedValues() const;

    bool contains(const QString &key) const;
    void remove(const QString &key);
    // Picks up what another process of this program (korvane-sync) has written since.
    void reload();

Q_SIGNALS:
    // The stored value under `key` is another than before (written, removed, or reloaded).
    void valueChanged(const QString &key);

private:
    QSettings &prefs() const;
    void openStore();
    void protectStoreFile() const;
    std::optional<QString> readClientIdCopy(bool *present = nullptr) const;
    bool writeClientIdCopy(const QString &id, QString *error) const;
    // Stores the identifier and its copy, both or neither.
    bool storeClientId(const QString &id, QString *error);
    // Brings the store and the copy together at start: restores a lost identifier, or writes the
    // copy of the stored one.
    void reconcileClientId();
    // Stores and flushes; false (with the reason in *error) when the store could not be written.
    bool write(const QString &key, const QVariant &value, QString *error = nullptr);
    bool persist(const QString &key, const QVariant &value, QString *error);
    bool readBool(const QString &key, bool fallback) const;
    std::optional<qint64> readInt(const QString &key) const;
    qint64 readInt(const QString &key, qint64 fallback) const;
    std::optional<QString> readText(const QString &key) const;
    void warnUnreadable(const QString &key, const QVariant &value) const;

    QString _storeFile;
    std::unique_ptr<QSettings> _prefs;
    // The store was found damaged (Qt could not read all of it) since start.
    bool _storeDamaged = false;
    std::function<void()> _renewalListener;
};
