/*
 * Masks the client identifier in a text in two passes: first after each plain object name, then
 * inside base64url tokens that decode to such a name. The second pass works on the output of the
 * first, and both copy the untouched stretches between replacements as they stand.
 */
#include "app/client_id_mask.h"

#include <QByteArray>
#include <QRegularExpression>

namespace {

const QString kObjectPrefix = QStringLiteral("korvane_data_");

QString maskObjectNames(const QString &text)
{
    static const QRegularExpression objectName(QStringLiteral("korvane_data_([A-Za-z0-9._-]+)"));
    QString out;
    qsizetype from = 0;
    for (auto it = objectName.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString id = match.captured(1);
        out += QStringView(text).mid(from, match.capturedStart() - from);
        // An identifier of four characters or fewer shows none of them, or the mask would give it
        // away whole: abcdefgh leaves abcd and the ellipsis, abcd leaves the ellipsis alone.
        out += kObjectPrefix + (id.size() > 4 ? id.left(4) : QString()) + QChar(0x2026);
        from = match.capturedEnd();
    }
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

QString maskClientId(const QString &text)
{
    QString masked = maskObjectNames(text);
    // Long enough to hold "Korvane/korvane_data_" encoded.
    static const QRegularExpression encoded(QStringLiteral("[A-Za-z0-9_-]{28,}={0,2}"));
    if (!masked.contains(encoded))
        return masked;
    QString out;
    qsizetype from = 0;
    for (auto it = encoded.globalMatch(masked); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QByteArray token = match.captured().toLatin1();
        const QByteArray decoded = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
        // Many long words fit the pattern. One that holds no object name is skipped without moving
        // from, so the next copy takes it along.
        if (!decoded.contains(kObjectPrefix.toLatin1()))
            continue;
        out += QStringView(masked).mid(from, match.capturedStart() - from);
        out += QStringLiteral("[upload of %1]").arg(maskObjectNames(QString::fromUtf8(decoded)));
        from = match.capturedEnd();
    }
    if (from == 0)
        return masked;
    out += QStringView(masked).mid(from);
    return out;
}
