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
    const auto route = StorageError::Route(data[1] % 3);
    const QByteArray body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const StorageError error =
        StorageError::fromAnswer(status, QStringLiteral("Bad Request"), body, route, secret);
    const auto leaks = [](const QString &text) { return text.contains(secret); };
    if (leaks(error.message()) || leaks(error.statusCode()) || leaks(error.error().value_or(QString())) ||
        leaks(error.text()))
        std::abort();
    // The status the program decides on is always one a status can be, whatever the body says;
    // an answer to HEAD has no body to name another.
    if (error.status() < 100 || error.status() > 599)
        std::abort();
    if (route == StorageError::Route::Head && (error.status() != status || error.statusCode().isEmpty()))
        std::abort();
    return 0;
}
