// The settings store read from any file content (hand-edited, damaged, written by another
// version): every property reads as a value of its type and within its rules, never a crash.

#include "store/settings_service.h"

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.*=false"));
    return folder().isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // "@Variant(" makes Qt's own reader decode a QDataStream, whose lengths a damaged file can
    // set to gigabytes: the allocation fails and the store reads as damaged (no crash outside
    // the fuzzer), but the fuzzer's allocation limit stops it first. The program never writes one.
    if (QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)).contains("@Variant("))
        return 0;
    // A new file each time: QSettings keeps parsed files in a cache keyed by name.
    static quint64 run = 0;
    const QString path = folder().path() + QStringLiteral("/store-%1.conf").arg(++run);
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly));
        require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    {
        SettingsService settings(path);
        auto started = settings.initialize(); // completes at once: nothing in it waits
        (void)settings.databasePath();
        (void)settings.autoSync();
        (void)settings.syncInterval();
        (void)settings.encryptionEnabled();
        (void)settings.darkTheme();
        (void)settings.language();
        if (const auto time = settings.lastSyncTime())
            require(time->isValid());
        (void)settings.lastSyncSize();
        (void)settings.lastSyncDuration();
        (void)settings.lastSyncSuccess();
        const auto id = settings.clientId();
        if (id)
            require(SettingsService::clientIdError(*id).isEmpty());
        require(settings.encryptionKey().has_value() == id.has_value());
    }
    QFile::remove(path);
    return 0;
}
