/*
 * Passes reads and writes straight to SettingsService and holds no values of its own. A setter
 * emits no property signal itself: the store's valueChanged comes back through storeChanged(),
 * which picks the signal by key, so changes from a page and from elsewhere take the same route.
 * Optional values are turned into something QML can use, an undefined value or an empty text.
 */
#include "ui/settings_bridge.h"

#include "app/diagnostics.h"
#include "payload/byte_size.h"
#include "store/settings_service.h"
#include "ui/ui_session.h"

#include <QRegularExpression>

#include <exception>

namespace {

// Formats the time as the store gives it, with no time zone conversion; an absent time becomes an
// empty text.
QString timeText(const std::optional<QDateTime> &time)
{
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

} // namespace

SettingsBridge::SettingsBridge(SettingsService &store, QObject *parent) : QObject(parent), _store(store)
{
    QObject::connect(&_store, &SettingsService::valueChanged, this, &SettingsBridge::storeChanged);
}

SettingsBridge *SettingsBridge::create(QQmlEngine *engine, QJSEngine *)
{
    SettingsBridge *bridge = UiSession::of(engine)->settings();
    // The bridge comes from the engine's UiSession, so the QML engine must not delete it as if it
    // were its own.
    QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
    return bridge;
}

// Several keys can share one signal: the four last-sync keys each emit lastSyncChanged, so its
// handlers may run more than once for one run. A key not listed here notifies nothing, so a new
// setting with a property needs its own branch.
void SettingsBridge::storeChanged(const QString &key)
{
    if (key == SettingsService::kDatabasePath)
        Q_EMIT databasePathChanged();
    else if (key == SettingsService::kAutoSync)
        Q_EMIT autoSyncChanged();
    else if (key == SettingsService::kSyncInterval)
        Q_EMIT syncIntervalChanged();
    else if (key == SettingsService::kEncryptionEnabled)
        Q_EMIT encryptionEnabledChanged();
    else if (key == SettingsService::kDarkTheme)
        Q_EMIT darkThemeChanged();
    else if (key == SettingsService::kLanguage)
        Q_EMIT languageChanged();
    else if (key == SettingsService::kClientId || key == SettingsService::kClientIdRenewedAt)
        Q_EMIT clientIdChanged();
    else if (key == SettingsService::kLastSyncTime || key == SettingsService::kLastSyncSize ||
             key == SettingsService::kLastSyncDuration || key == SettingsService::kLastSyncSuccess)
        Q_EMIT lastSyncChanged();
}

void SettingsBridge::ensureClientId()
{
    // QML calls this, and an exception must not travel through Qt's method call, so a failure ends
    // as a trace and the identifier stays as it was.
    try {
        _store.ensureClientId();
    } catch (const std::exception &error) {
        qCCritical(lcUi).noquote().nospace() << "Failed to store a client identifier: " << error.what();
    }
}

void SettingsBridge::reload()
{
    _store.reload();
}

QVariant SettingsBridge::databasePath() const
{
    const auto path = _store.databasePath();
    // An invalid QVariant is what QML sees as undefined.
    return path ? QVariant(*path) : QVariant();
}

void SettingsBridge::setDatabasePath(const QVariant &path)
{
    // An undefined value from QML arrives at the store as an empty string.
    _store.setDatabasePath(path.toString());
}

bool SettingsBridge::autoSync() const
{
    return _store.autoSync();
}

void SettingsBridge::setAutoSync(bool value)
{
    _store.setAutoSync(value);
    // Emitted here and not in storeChanged(), so a change that did not come through this setter
    // leaves the schedule signal silent. It is sent on every call, even when the value is the
    // same.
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
    return timeText(_store.lastSyncTime());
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
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::formatBytes(bytes);
}

QString SettingsBridge::clientId() const
{
    return _store.clientId().value_or(QString());
}

QString SettingsBridge::clientIdRenewedAtText() const
{
    return timeText(_store.clientIdRenewedAt());
}

bool SettingsBridge::setClientId(const QString &id)
{
    return _store.setClientId(id);
}

// The store's check decides whether there is a problem; the tests after it only find which message
// fits, from the simplest to the last one left.
QString SettingsBridge::clientIdProblem(const QString &id) const
{
    // The same rules as SettingsService::clientIdError, said in the interface language.
    if (SettingsService::clientIdError(id).isEmpty())
        return {};
    if (id.isEmpty())
        return tr("Enter the identifier.");
    if (id.size() > 128)
        return tr("An identifier has at most 128 characters.");
    // Anchored, so the whole identifier must match: "ab c" fails on the space. Built once and kept
    // between calls.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]*")));
    if (!allowed.match(id).hasMatch())
        return tr("Use only letters A to Z and a to z, digits, hyphens (-), underscores (_) and dots (.).");
    // What is left by elimination: ".." is not empty, is short enough and has only allowed
    // characters, so it gets here. A rule added to clientIdError needs its own branch above, or it
    // would show this message.
    return tr("An identifier cannot be \".\" or \"..\".");
}

int SettingsBridge::guessableClientIdLength() const
{
    return static_cast<int>(SettingsService::kGuessableBelow);
}
