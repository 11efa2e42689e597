// The storage service's error answers, whatever their body: an error with a message, a status
// code and maybe an error name, never a crash, and never the project key in any of its texts,
// however the body hides it (split by JSON escapes, nested, repeated).

#include "cloud/storage_error.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString secret = QStringLiteral("anon-key-1234");
    if (size < 2)
        return 0;
    const int status = 400 + data[0] % 200;
    const bool head = (data[1] & 1) != 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const StorageError error =
        StorageError::fromAnswer(status, QStringLiteral("Bad Request"), body, head, secret);
    const auto leaks = [](const QString &text) { return text.contains(secret); };
    if (leaks(error.message()) || leaks(error.statusCode()) || leaks(error.error().value_or(QString())) ||
        leaks(error.text()))
        std::abort();
    if (error.statusCode().isEmpty() && head)
        std::abort();
    return 0;
}
