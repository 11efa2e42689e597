/*
 * Each getter rebuilds its text from a masked array and a pad on its first call, then keeps it in
 * a function-local static, so later calls skip the unmasking. The probe host can also depend on
 * supabaseUrl.
 */
#include "config/env.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>

// Defined in the source generated at configure time (env.cmake).
namespace Env::detail {
extern const unsigned char kUrlMasked[];
extern const unsigned char kUrlPad[];
extern const std::size_t kUrlLength;
extern const unsigned char kAnonKeyMasked[];
extern const unsigned char kAnonKeyPad[];
extern const std::size_t kAnonKeyLength;
extern const unsigned char kProbeHostMasked[];
extern const unsigned char kProbeHostPad[];
extern const std::size_t kProbeHostLength;
} // namespace Env::detail

namespace {

// XORs byte i of both arrays, so each must hold at least length bytes; a length of zero gives an
// empty string.
QString unmask(const unsigned char *masked, const unsigned char *pad, std::size_t length)
{
    // Volatile reads keep an optimiser from folding the clear text back into the binary.
    const volatile unsigned char *maskedBytes = masked;
    const volatile unsigned char *padBytes = pad;
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (std::size_t i = 0; i < length; ++i)
        bytes[static_cast<qsizetype>(i)] = static_cast<char>(maskedBytes[i] ^ padBytes[i]);
    QString value = QString::fromUtf8(bytes);
    // The QString already holds its own converted copy, so wiping this buffer leaves the result
    // intact.
    bytes.fill('\0');
    return value;
}

} // namespace

namespace Env {

QString supabaseUrl()
{
    static const QString value = unmask(detail::kUrlMasked, detail::kUrlPad, detail::kUrlLength);
    return value;
}

QString supabaseAnonKey()
{
    static const QString value = unmask(detail::kAnonKeyMasked, detail::kAnonKeyPad, detail::kAnonKeyLength);
    return value;
}

QString probeHost()
{
    static const QString value = [] {
        const QString configured =
            unmask(detail::kProbeHostMasked, detail::kProbeHostPad, detail::kProbeHostLength);
        // The fallback takes the host alone, without scheme, port or path; a URL with no host
        // gives an empty result.
        return configured.isEmpty() ? QUrl(supabaseUrl()).host() : configured;
    }();
    return value;
}

} // namespace Env
