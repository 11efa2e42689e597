/*
 * Passes QML's reads and writes on to the settings store and keeps no copy of a value, so there is
 * nothing here to fall out of step. Optional values are turned into a QVariant or a text on the
 * way out. Writing the auto-sync switch or the interval also emits a signal, so that listeners can
 * follow the schedule.
 */
#include "ui/settings_bridge.h"

#include "app/diagnostics.h"
#include "payload/byte_size.h"
#include "store/settings_service.h"
#include "ui/ui_session.h"

#include <QRegularExpression>

#include <exception>

SettingsBridge *SettingsBridge::create(QQmlEngine *engine, QJSEngine *)
{
    SettingsBridge *bridge = UiSession::of(engine)->settings();
    // The session is the bridge's parent and deletes it; the QML engine must not do so as well.
    QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
    return bridge;
}

QVariant SettingsBridge::databasePath() const
{
    const auto path = _store.databasePath();
    // An invalid QVariant arrives in QML as undefined, which keeps "no path stored" apart from an
    // empty path.
    return path ? QVariant(*path) : QVariant();
}

void SettingsBridge::setDatabasePath(const QString &path)
{
    _store.setDatabasePath(path);
}

bool SettingsBridge::autoSync() const
{
    return _store.autoSync();
}

void SettingsBridge::setAutoSync(bool value)
{
    _store.setAutoSync(value);
    // Sent after the write, so a handler that reads the setting back gets the new value. It is
    // sent even when the value was the same.
    Q_EMIT syncScheduleChanged();
}

qint64 SettingsBridge::syncInterval() const
{
    return _store.syncInterval();
}

void SettingsBridge::setSyncInterval(qint64 hours)
{
    _store.setSyncInterval(hours);
    Q_EMIT syncScheduleChanged();
}

bool SettingsBridge::encryptionEnabled() const
{
    return _store.encryptionEnabled();
}

void SettingsBridge::setEncryptionEnabled(bool value)
{
    _store.setEncryptionEnabled(value);
}

bool SettingsBridge::darkTheme() const
{
    return _store.darkTheme();
}

void SettingsBridge::setDarkTheme(bool value)
{
    _store.setDarkTheme(value);
}

QString SettingsBridge::language() const
{
    return _store.language();
}

void SettingsBridge::setLanguage(const QString &code)
{
    _store.setLanguage(code);
}

bool SettingsBridge::contains(const QString &key) const
{
    return _store.contains(key);
}

QVariant SettingsBridge::lastSyncTime() const
{
    const auto time = _store.lastSyncTime();
    return time ? QVariant(*time) : QVariant();
}

QString SettingsBridge::lastSyncTimeText() const
{
    const auto time = _store.lastSyncTime();
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

qint64 SettingsBridge::lastSyncSize() const
{
    return _store.lastSyncSize();
}

qint64 SettingsBridge::lastSyncDuration() const
{
    return _store.lastSyncDuration();
}

bool SettingsBridge::lastSyncSuccess() const
{
    return _store.lastSyncSuccess();
}

QString SettingsBridge::formatBytes(qint64 bytes)
{
    // The leading :: selects the free function; without it this method would call itself
    // endlessly.
    return ::formatBytes(bytes);
}

QString SettingsBridge::clientId() const
{
    // Making sure of an identifier can involve a write that throws. The error is logged here and
    // the caller gets an empty text instead of an exception.
    try {
        return _store.ensureClientId();
    } catch (const std::exception &error) {
        qCCritical(lcUi).noquote().nospace() << "Failed to store a client identifier: " << error.what();
        return {};
    }
}

QString SettingsBridge::clientIdRenewedAtText() const
{
    const auto time = _store.clientIdRenewedAt();
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

bool SettingsBridge::setClientId(const QString &id)
{
    return _store.setClientId(id);
}

// The store's check alone decides whether there is a problem; the tests after it only choose the
// wording. Their order matters, because the last message is the fallback for whatever the earlier
// tests let through. A new rule in clientIdError() needs its own branch here, or it would be
// reported as the "." and ".." case.
QString SettingsBridge::clientIdProblem(const QString &id) const
{
    // The same rules as SettingsService::clientIdError, said in the interface language.
    if (SettingsService::clientIdError(id).isEmpty())
        return {};
    if (id.isEmpty())
        return tr("Enter the identifier.");
    if (id.size() > 128)
        return tr("An identifier has at most 128 characters.");
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]*")));
    if (!allowed.match(id).hasMatch())
        return tr("Use only letters A to Z and a to z, digits, hyphens (-), underscores (_) and dots (.).");
    return tr("An identifier cannot be \".\" or \"..\".");
}

int SettingsBridge::guessableClientIdLength() const
{
    return static_cast<int>(SettingsService::kGuessableBelow);
}
