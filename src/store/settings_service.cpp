#include "store/settings_service.h"

#include "app/diagnostics.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace {

constexpr qint64 kDefaultSyncInterval = 6;

// QSettings says only that it could not write; the folder tells why, in the system's words.
QString storeWriteFailure(const QString &storeFile)
{
    const QString folder = QFileInfo(storeFile).absolutePath();
    QFile probe(folder + QStringLiteral("/.korvane-write-probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    const bool written = probe.write("probe", 5) == 5 && probe.flush();
    const QString reason = written ? QString() : probe.errorString();
    probe.close();
    probe.remove();
    if (!reason.isEmpty())
        return reason;
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.bytesAvailable() == 0)
        return QStringLiteral("No space left on device");
    return QStringLiteral("the file could not be written");
}

// Floor division: a time before 1970 still rounds toward the earlier instant.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

} // namespace

SettingsService::SettingsService(QString storeFile) : _storeFile(std::move(storeFile)) {}

SettingsService::~SettingsService() = default;

QCoro::Task<> SettingsService::initialize()
{
    auto prefs = _storeFile.isEmpty() ? std::make_unique<QSettings>()
                                      : std::make_unique<QSettings>(_storeFile, QSettings::IniFormat);
    prefs->sync();
    if (prefs->status() == QSettings::AccessError)
        throw std::runtime_error(
            QStringLiteral("Cannot open the settings store: %1").arg(prefs->fileName()).toStdString());
    if (prefs->status() == QSettings::FormatError)
        qCWarning(lcSettings).noquote().nospace()
            << "Settings store is damaged and will be rewritten: " << prefs->fileName();
    _prefs = std::move(prefs);
    co_return;
}

QSettings &SettingsService::prefs() const
{
    if (!_prefs)
        throw std::logic_error("SettingsService used before initialize()");
    return *_prefs;
}

bool SettingsService::write(const QString &key, const QVariant &value, QString *error)
{
    QSettings &store = prefs();
    store.setValue(key, value);
    // Flushed at once so that nothing is lost when the process dies right after a change.
    store.sync();
    if (store.status() == QSettings::NoError)
        return true;
    const QString reason = storeWriteFailure(store.fileName());
    qCWarning(lcSettings).noquote().nospace() << "Failed to persist setting " << key << ": " << reason;
    if (error)
        *error = QStringLiteral("The settings could not be saved to %1: %2").arg(store.fileName(), reason);
    return false;
}

void SettingsService::remove(const QString &key)
{
    QSettings &store = prefs();
    store.remove(key);
    store.sync();
}

void SettingsService::reload()
{
    prefs().sync();
}

bool SettingsService::contains(const QString &key) const
{
    return prefs().contains(key);
}

void SettingsService::warnUnreadable(const QString &key, const QVariant &value) const
{
    qCWarning(lcSettings).noquote().nospace()
        << QStringLiteral("Ignoring unreadable setting %1 (%2); using its default")
               .arg(key, value.toString());
}

bool SettingsService::readBool(const QString &key, bool fallback) const
{
    const QVariant value = prefs().value(key);
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    warnUnreadable(key, value);
    return fallback;
}

std::optional<qint64> SettingsService::readInt(const QString &key) const
{
    const QVariant value = prefs().value(key);
    if (!value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    default:
        break;
    }
    bool ok = false;
    const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
    if (ok)
        return parsed;
    warnUnreadable(key, value);
    return std::nullopt;
}

qint64 SettingsService::readInt(const QString &key, qint64 fallback) const
{
    return readInt(key).value_or(fallback);
}

std::optional<QString> SettingsService::readText(const QString &key) const
{
    const QVariant value = prefs().value(key);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        return value.toString();
    if (value.typeId() == QMetaType::QStringList) {
        // QSettings reads an unquoted "a, b" back as a list; the comma belongs to the text.
        return value.toStringList().join(QStringLiteral(", "));
    }
    warnUnreadable(key, value);
    return std::nullopt;
}

std::optional<QString> SettingsService::databasePath() const
{
    return readText(kDatabasePath);
}

void SettingsService::setDatabasePath(const QString &path)
{
    write(kDatabasePath, path);
}

bool SettingsService::autoSync() const
{
    return readBool(kAutoSync, false);
}

void SettingsService::setAutoSync(bool value)
{
    if (value && !autoSync())
        write(kAutoSyncEnabledAt, QDateTime::currentMSecsSinceEpoch());
    write(kAutoSync, value);
}

std::optional<qint64> SettingsService::autoSyncEnabledAt() const
{
    return readInt(kAutoSyncEnabledAt);
}

void SettingsService::setAutoSyncEnabledAt(qint64 msSinceEpoch)
{
    write(kAutoSyncEnabledAt, msSinceEpoch);
}

qint64 SettingsService::syncInterval() const
{
    return readInt(kSyncInterval, kDefaultSyncInterval);
}

void SettingsService::setSyncInterval(qint64 hours)
{
    write(kSyncInterval, hours);
}

bool SettingsService::encryptionEnabled() const
{
    return readBool(kEncryptionEnabled, true);
}

void SettingsService::setEncryptionEnabled(bool value)
{
    write(kEncryptionEnabled, value);
}

bool SettingsService::darkTheme() const
{
    return readBool(kDarkTheme, false);
}

void SettingsService::setDarkTheme(bool value)
{
    write(kDarkTheme, value);
}

QString SettingsService::language() const
{
    return readText(kLanguage).value_or(QStringLiteral("en"));
}

void SettingsService::setLanguage(const QString &code)
{
    write(kLanguage, code);
}

std::optional<QDateTime> SettingsService::lastSyncTime() const
{
    const auto millis = readInt(kLastSyncTime);
    if (!millis)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*millis, Qt::LocalTime);
}

void SettingsService::setLastSyncTime(const QDateTime &time)
{
    write(kLastSyncTime, time.toMSecsSinceEpoch());
}

void SettingsService::setLastSyncTimeMicros(qint64 microsSinceEpoch)
{
    write(kLastSyncTime, floorDiv(microsSinceEpoch, 1000));
}

qint64 SettingsService::lastSyncSize() const
{
    return readInt(kLastSyncSize, 0);
}

void SettingsService::setLastSyncSize(qint64 bytes)
{
    write(kLastSyncSize, bytes);
}

qint64 SettingsService::lastSyncDuration() const
{
    return readInt(kLastSyncDuration, 0);
}

void SettingsService::setLastSyncDuration(qint64 seconds)
{
    write(kLastSyncDuration, seconds);
}

bool SettingsService::lastSyncSuccess() const
{
    return readBool(kLastSyncSuccess, false);
}

void SettingsService::setLastSyncSuccess(bool value)
{
    write(kLastSyncSuccess, value);
}

QString SettingsService::clientIdError(const QString &id)
{
    // Anchored on the whole text: "$" alone would let a final line break through.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,128}")));
    if (id.isEmpty())
        return QStringLiteral("The client identifier is empty.");
    if (id.size() > 128)
        return QStringLiteral("The client identifier is longer than 128 characters.");
    if (!allowed.match(id).hasMatch())
        return QStringLiteral(
            "The client identifier may hold only letters A-Z and a-z, digits, '-', '_' and '.'.");
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return QStringLiteral("The client identifier cannot be \".\" or \"..\".");
    return {};
}

std::optional<QString> SettingsService::clientId() const
{
    const auto stored = readText(kClientId);
    if (!stored)
        return std::nullopt;
    const QString problem = clientIdError(*stored);
    if (!problem.isEmpty()) {
        qCWarning(lcSettings).noquote().nospace() << "Ignoring stored client identifier: " << problem;
        return std::nullopt;
    }
    return stored;
}

std::optional<QString> SettingsService::encryptionKey() const
{
    const auto id = clientId();
    if (!id)
        return std::nullopt;
    return QString::fromLatin1(id->toUtf8().toBase64());
}

bool SettingsService::setClientId(const QString &id, QString *error)
{
    const QString problem = clientIdError(id);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    // The identifier is the payload's key: a change that did not reach the disk must not be
    // reported as made, nor used by this process.
    const QVariant previous = prefs().value(kClientId);
    if (write(kClientId, id, error))
        return true;
    if (previous.isValid())
        prefs().setValue(kClientId, previous);
    else
        prefs().remove(kClientId);
    return false;
}

QString SettingsService::generateClientId()
{
    // 26 characters of 5 bits: 130 bits taken from 17 random bytes.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::array<unsigned char, 17> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("The secure random source gave no bytes for a client identifier");
    QString id;
    id.reserve(26);
    quint32 buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5 && id.size() < 26) {
            bits -= 5;
            id.append(QLatin1Char(kAlphabet[(buffer >> bits) & 0x1F]));
        }
    }
    bytes.fill(0);
    return id;
}

QString SettingsService::ensureClientId()
{
    if (const auto stored = clientId())
        return *stored;
    if (contains(kClientId))
        qCWarning(lcSettings) << "Replacing the unusable stored client identifier with a new one";
    const QString id = generateClientId();
    // Kept only in memory, it would change at the next start and strand the phone on an old object.
    QString error;
    if (!setClientId(id, &error))
        throw std::runtime_error(error.toStdString());
    qCInfo(lcSettings) << "Generated a client identifier for this installation";
    return id;
}
