/*
 * Shortens client identifiers in a text in three passes: plain object names first, then names
 * inside base64url tokens, then names inside standard base64 tokens. Each pass copies the
 * untouched stretches of its input and puts a shortened form where a name was found. The ellipsis
 * closing a shortened form lies outside the identifier characters and both alphabets, so it ends
 * the run before it and lets a later pass or call see that the name is done. No state is kept
 * between calls.
 */
#include "app/identifier_mask.h"

#include "app/visible_text.h"

#include <QByteArray>

#include <algorithm>
#include <optional>

namespace {

const QLatin1String kObjectPrefix("korvane_data_");
constexpr qsizetype kShownCharacters = 4;
const QChar kEllipsis(0x2026);
// Shorter tokens cannot hold an encoded object name.
constexpr qsizetype kShortestEncodedName = 20;

// The unbroken run of these characters after the prefix is taken as the identifier, so a suffix
// such as ".zip" written straight after it counts as part of it.
bool isIdentifierCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
}

qsizetype shownLength(qsizetype identifierLength)
{
    // 10 characters show 4, 5 show 2, and a single character shows none: half of 1 rounds down to
    // 0.
    return std::min(kShownCharacters, identifierLength / 2);
}

// A name already masked: a few characters, then the ellipsis.
bool alreadyMasked(qsizetype identifierLength, QChar next)
{
    return identifierLength <= kShownCharacters && next == kEllipsis;
}

QString maskNames(const QString &text)
{
    qsizetype found = text.indexOf(kObjectPrefix, 0, Qt::CaseInsensitive);
    if (found < 0)
        return text;
    QString out;
    out.reserve(text.size());
    // Everything before this index is already in `out`, as it was or shortened; the tail after the
    // last replacement is appended at the end.
    qsizetype copied = 0;
    while (found >= 0) {
        const qsizetype start = found + kObjectPrefix.size();
        qsizetype end = start;
        while (end < text.size() && isIdentifierCharacter(text.at(end).unicode()))
            ++end;
        const qsizetype length = end - start;
        const QChar next = end < text.size() ? text.at(end) : QChar();
        // For "korvane_data_shop-12345/x" the run is 10 long, so the result is
        // "korvane_data_shop…/x". A bare prefix with nothing after it is left alone.
        if (length > 0 && !alreadyMasked(length, next)) {
            out.append(QStringView(text).mid(copied, start - copied));
            out.append(QStringView(text).mid(start, shownLength(length)));
            out.append(kEllipsis);
            copied = end;
        }
        found = text.indexOf(kObjectPrefix, end, Qt::CaseInsensitive);
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

enum class Alphabet { Url, Standard };

bool inAlphabet(char16_t c, Alphabet alphabet)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return alphabet == Alphabet::Url ? (c == u'-' || c == u'_') : (c == u'+' || c == u'/');
}

// The masked form of one encoded token, or nothing when it holds no object name.
std::optional<QString> maskedToken(QStringView token, QChar next, Alphabet alphabet)
{
    const auto options = alphabet == Alphabet::Url
                             ? QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors
                             : QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors;
    // Decoding is strict: a token that is not valid base64 gives no result and its text stays as
    // it was.
    const auto decoded = QByteArray::fromBase64Encoding(token.toLatin1(), options);
    if (!decoded)
        return std::nullopt;
    const QByteArray &bytes = *decoded;
    const qsizetype found = bytes.indexOf(QByteArrayView("korvane_data_"));
    if (found < 0)
        return std::nullopt;
    const qsizetype start = found + kObjectPrefix.size();
    qsizetype end = start;
    while (end < bytes.size() && isIdentifierCharacter(char16_t(uchar(bytes.at(end)))))
        ++end;
    if (end == start || alreadyMasked(end - start, next))
        return std::nullopt;
    // Whatever stood before the prefix is kept and everything after the shown characters is
    // dropped. "Korvane/korvane_data_shop-12345/<uuid>" keeps 8 + 13 + 4 = 25 bytes, which are
    // encoded again.
    const QByteArray kept = bytes.left(start + shownLength(end - start));
    const auto encode =
        alphabet == Alphabet::Url ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    return QString::fromLatin1(kept.toBase64(encode | QByteArray::OmitTrailingEquals)) + kEllipsis;
}

QString maskEncodedNames(const QString &text, Alphabet alphabet)
{
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!inAlphabet(text.at(at).unicode(), alphabet)) {
            ++at;
            continue;
        }
        const qsizetype start = at;
        bool otherSymbols = false;
        while (at < text.size() && inAlphabet(text.at(at).unicode(), alphabet)) {
            const char16_t c = text.at(at).unicode();
            otherSymbols = otherSymbols || c == u'+' || c == u'/';
            ++at;
        }
        // Padding belongs to the token, so that a replacement does not leave stray "=" signs
        // behind it.
        while (at < text.size() && text.at(at) == u'=')
            ++at;
        // A standard token without '+' or '/' reads the same in the URL alphabet: done there.
        if (at - start < kShortestEncodedName || (alphabet == Alphabet::Standard && !otherSymbols))
            continue;
        const QChar next = at < text.size() ? text.at(at) : QChar();
        if (const auto masked = maskedToken(QStringView(text).mid(start, at - start), next, alphabet)) {
            out.append(QStringView(text).mid(copied, start - copied));
            out.append(*masked);
            copied = at;
        }
    }
    // Zero means that no token was replaced: a replacement moves `copied` past a token of at least
    // 20 characters.
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

} // namespace

QString maskClientIdentifiers(const QString &text)
{
    return maskEncodedNames(maskEncodedNames(maskNames(text), Alphabet::Url), Alphabet::Standard);
}

QString maskedClientId(const QString &id)
{
    return id.left(shownLength(id.size())) + kEllipsis;
}

// The ellipsis is not among the control characters made visible, so the shortened names pass
// through the second step unchanged.
QString writtenText(const QString &text)
{
    return visibleControlCharacters(maskClientIdentifiers(text));
}
