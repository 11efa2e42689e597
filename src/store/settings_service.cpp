#include "store/settings_service.h"

#include "app/diagnostics.h"
#include "platform/file_io.h"
#include "platform/owner_only.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <openssl/rand.h>

#include <algorithm>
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

// Qt reads many damaged files without an error: bytes that are no text become keys of their own.
// No key this program or a person writes holds control characters or what is not ASCII.
bool hasGarbledKeys(const QSettings &store)
{
    const QStringList keys = store.allKeys();
    return std::any_of(keys.begin(), keys.end(), [](const QString &key) {
        return std::any_of(key.begin(), key.end(),
                           [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7E; });
    });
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

SettingsService::SettingsService(QString storeFile, QObject *parent)
    : QObject(parent), _storeFile(std::move(storeFile))
{
}

SettingsService::~SettingsService() = default;

QCoro::Task<> SettingsService::initialize()
{
    openStore();
    protectStoreFile();
    _prefs->sync();
    if (_prefs->status() == QSettings::AccessError)
        throw std::runtime_error(
            QStringLiteral("Cannot open the settings store: %1").arg(_prefs->fileName()).toStdString());
    if (_prefs->status() == QSettings::FormatError || hasGarbledKeys(*_prefs)) {
        _storeDamaged = true;
        qCWarning(lcSettings).noquote().nospace()
            << "Settings store is damaged; what could be read of it is kept: " << _prefs->fileName();
        // Qt's status stays at the first error it met; a fresh handle judges later writes afresh.
        openStore();
    }
    reconcileClientId();
    co_return;
}

void SettingsService::openStore()
{
    _prefs.reset();
    _prefs = _storeFile.isEmpty() ? std::make_unique<QSettings>()
                                  : std::make_unique<QSettings>(_storeFile, QSettings::IniFormat);
}

void SettingsService::protectStoreFile() const
{
#ifdef Q_OS_WIN
    // The platform store is the registry there, closed to other users already.
    if (_storeFile.isEmpty())
        return;
#endif
    const QString file = prefs().fileName();
    const QString folder = QFileInfo(file).path();
#ifndef Q_OS_DARWIN
    // The platform store's folder (the organization's, in the user's configuration folder) is this
    // program's own; a file named by the caller, or macOS's shared Preferences, may lie anywhere.
    if (_storeFile.isEmpty())
        ensureOwnerOnlyFolder(folder);
#endif
    restrictFileToOwner(clientIdCopyPath());
    if (QFile::exists(file)) {
        restrictFileToOwner(file);
        return;
    }
    // Made here owner-only: Qt keeps an existing file's mode when it writes the store.
    QFile created(file);
    if (QFileInfo(folder).isDir() &&
        openRegularFile(created, QIODevice::WriteOnly | QIODevice::Append, nullptr))
        created.close();
}

QSettings &SettingsService::prefs() const
{
    if (!_prefs)
        throw std::logic_error("SettingsService used before initialize()");
    return *_prefs;
}

bool SettingsService::write(const QString &key, const QVariant &value, QString *error)
{
    const QVariant before = prefs().value(key);
    const bool written = persist(key, value, error);
    if (prefs().value(key) != before)
        Q_EMIT valueChanged(key);
    return written;
}

bool SettingsService::persist(const QString &key, const QVariant &value, QString *error)
{
    prefs().setValue(key, value);
    // Flushed at once so that nothing is lost when the process dies right after a change.
    prefs().sync();
    if (prefs().status() == QSettings::FormatError) {
        // Damaged since it was read: Qt has written it again from what it could read, and its
        // status says only that. A fresh handle writes the value again and tells how that went.
        _storeDamaged = true;
        qCWarning(lcSettings).noquote().nospace()
            << "Settings store was damaged; it was written again from what could be read of it: "
            << prefs().fileName();
        openStore();
        prefs().setValue(key, value);
        prefs().sync();
    }
    QSettings &store = prefs();
    if (store.status() == QSettings::NoError)
        return true;
    const QString reason = store.status() == QSettings::FormatError
                               ? QStringLiteral("the file is being damaged while it is written")
                               : storeWriteFailure(store.fileName());
    qCWarning(lcSettings).noquote().nospace() << "Failed to persist setting " << key << ": " << reason;
    if (error)
        *error = QStringLiteral("The settings could not be saved to %1: %2").arg(store.fileName(), reason);
    return false;
}

void SettingsService::remove(const QString &key)
{
    QSettings &store = prefs();
    const bool present = store.contains(key);
    store.remove(key);
    store.sync();
    if (present)
        Q_EMIT valueChanged(key);
}

void SettingsService::reload()
{
    // The store is a dozen keys: comparing all of them is cheaper than knowing which one moved.
    const auto values = [this] {
        QVariantMap all;
        for (const QString &key : prefs().allKeys())
            all.insert(key, prefs().value(key));
        return all;
    };
    const QVariantMap before = values();
    prefs().sync();
    const QVariantMap after = values();
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys))
        if (before.contains(key) != after.contains(key) || before.value(key) != after.value(key))
            Q_EMIT valueChanged(key);
}

QList<std::pair<QString, QString>> SettingsService::storedValues() const
{
    QList<std::pair<QString, QString>> values;
    QStringList keys = prefs().allKeys();
    keys.sort();
    for (const QString &key : keys) {
        const QVariant value = prefs().value(key);
        values.append(
            {key, value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName())});
    }
    return values;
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

std::optional<RowCounts> SettingsService::lastSyncRows() const
{
    const auto stored = readText(kLastSyncRows);
    if (!stored)
        return std::nullopt;
    auto rows = RowCounts::fromJson(*stored);
    if (!rows)
        warnUnreadable(kLastSyncRows, *stored);
    return rows;
}

void SettingsService::setLastSyncRows(const RowCounts &rows)
{
    write(kLastSyncRows, rows.toJson());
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
    if (!storeClientId(id, error))
        return false;
    // Chosen by the user: whatever was said of a lost identifier no longer applies.
    if (contains(kClientIdRenewedAt))
        remove(kClientIdRenewedAt);
    return true;
}

bool SettingsService::storeClientId(const QString &id, QString *error)
{
    // The identifier is the payload's key: a change that did not reach the disk must not be
    // reported as made, nor used by this process. Nor may the store and its copy disagree.
    const QVariant previous = prefs().value(kClientId);
    const auto undo = [&] {
        if (previous.isValid())
            write(kClientId, previous);
        else
            remove(kClientId);
    };
    if (!write(kClientId, id, error)) {
        if (previous.isValid())
            prefs().setValue(kClientId, previous);
        else
            prefs().remove(kClientId);
        return false;
    }
    if (!writeClientIdCopy(id, error)) {
        undo();
        return false;
    }
    // Another identifier is another cloud object, which holds nothing of the previous one's.
    if (previous.isValid() && previous.toString() != id && contains(kLastSyncRows))
        remove(kLastSyncRows);
    return true;
}

QString SettingsService::clientIdCopyPath() const
{
#ifdef Q_OS_WIN
    // The platform store is the registry there: the copy goes to the program's data folder.
    if (_storeFile.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               QStringLiteral("/client-id");
#endif
    const QFileInfo store(prefs().fileName());
    return store.absolutePath() + QLatin1Char('/') + store.completeBaseName() + QStringLiteral(".client-id");
}

std::optional<QString> SettingsService::readClientIdCopy(bool *present) const
{
    const QString path = clientIdCopyPath();
    if (present)
        *present = QFileInfo::exists(path);
    QFile file(path);
    if (!QFileInfo::exists(path) || !openRegularFile(file, QIODevice::ReadOnly, nullptr))
        return std::nullopt;
    QByteArray content = file.read(256);
    if (content.endsWith('\n'))
        content.chop(1);
    const QString id = QString::fromUtf8(content);
    if (!clientIdError(id).isEmpty()) {
        qCWarning(lcSettings).noquote().nospace()
            << "Ignoring the unusable copy of the client identifier: " << path;
        return std::nullopt;
    }
    return id;
}

bool SettingsService::writeClientIdCopy(const QString &id, QString *error) const
{
    const QString path = clientIdCopyPath();
    QString reason;
    if (!ensureOwnerOnlyFolder(QFileInfo(path).path(), &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    // Written whole or not at all: a copy cut short by a crash would restore a wrong identifier.
    QSaveFile file(path);
    const QByteArray content = id.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnlyFile) ||
        file.write(content) != content.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("The copy of the client identifier could not be saved to %1: %2")
                         .arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

void SettingsService::reconcileClientId()
{
    const auto stored = clientId();
    const auto copy = readClientIdCopy();
    QString error;
    if (stored) {
        // An installation from before the copy existed, or a store changed by hand.
        if (copy != stored && !writeClientIdCopy(*stored, &error))
            qCWarning(lcSettings).noquote().nospace()
                << "Failed to keep a copy of the client identifier: " << error;
        return;
    }
    if (!copy)
        return;
    if (write(kClientId, *copy, &error))
        qCInfo(lcSettings)
            << "The settings store had lost the client identifier; it was restored from its copy";
    else
        qCWarning(lcSettings).noquote().nospace()
            << "Failed to restore the client identifier from its copy: " << error;
}

std::optional<QDateTime> SettingsService::clientIdRenewedAt() const
{
    const auto millis = readInt(kClientIdRenewedAt);
    if (!millis)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*millis, Qt::LocalTime);
}

std::optional<QDateTime> SettingsService::takeUntoldClientIdRenewal()
{
    const auto millis = readInt(kClientIdRenewedAt);
    if (!millis || readInt(kClientIdRenewalLogged) == millis)
        return std::nullopt;
    write(kClientIdRenewalLogged, *millis);
    return QDateTime::fromMSecsSinceEpoch(*millis, Qt::LocalTime);
}

QString SettingsService::clientIdRenewalMessage(const QDateTime &at)
{
    return QStringLiteral("The stored client identifier was lost (the settings file was damaged) and a new "
                          "one was made on %1: the mobile app no longer finds this shop's data. Give it the "
                          "new identifier (Settings, Mobile App), or enter the previous one there with "
                          "Change… if the phone still shows it")
        .arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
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
    bool copyPresent = false;
    if (const auto copy = readClientIdCopy(&copyPresent)) {
        QString error;
        if (!write(kClientId, *copy, &error))
            throw std::runtime_error(error.toStdString());
        qCInfo(lcSettings)
            << "The settings store had lost the client identifier; it was restored from its copy";
        return *copy;
    }
    const bool unusable = contains(kClientId);
    if (unusable)
        qCWarning(lcSettings) << "Replacing the unusable stored client identifier with a new one";
    const QString id = generateClientId();
    // Kept only in memory, it would change at the next start and strand the phone on an old object.
    QString error;
    if (!storeClientId(id, &error))
        throw std::runtime_error(error.toStdString());
    // One existed, and neither the store nor its copy can give it back: the phone must be told.
    // (Qt may find the store damaged only when it writes it, so this is asked afterwards.)
    const bool lost = copyPresent || unusable || _storeDamaged;
    if (!lost) {
        qCInfo(lcSettings) << "Generated a client identifier for this installation";
        return id;
    }
    qCWarning(lcSettings) << "The client identifier was lost; a new one was made";
    write(kClientIdRenewedAt, QDateTime::currentMSecsSinceEpoch());
    if (_renewalListener)
        _renewalListener();
    return id;
}
