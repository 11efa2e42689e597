#include "payload/byte_size.h"

namespace {

// Tenths of value / unit, rounded half-up. Integer arithmetic keeps the half-way cases exact
// ((double)n / 1024 is exact, but printf rounds ties to even).
QString tenths(quint64 value, quint64 unit, QLatin1String suffix)
{
    const quint64 whole = value / unit;
    const quint64 rest = value % unit;
    const quint64 total = whole * 10 + (rest * 10 + unit / 2) / unit;
    return QString::number(total / 10) + QLatin1Char('.') + QString::number(total % 10) + suffix;
}

} // namespace

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QLatin1Char('B');
    // The size is divided as a double, so counts beyond 2^53 round to the nearest double first.
    const auto exact = bytes > (qint64(1) << 53) ? quint64(double(bytes)) : quint64(bytes);
    if (bytes < 1048576)
        return tenths(exact, 1024, QLatin1String("KB"));
    return tenths(exact, 1048576, QLatin1String("MB"));
}
