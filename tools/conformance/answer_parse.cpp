/*
 * Turns the raw bytes of an HTTP connection into a Reply, or into nothing while the answer is not
 * complete or is no answer. parseAnswer keeps no state between calls: it reads from the first byte
 * each time, so a caller passes everything received so far, not just the newest piece. It skips
 * interim heads, gathers the headers, then picks the way to find the end of the body. countOf vets
 * the numbers on which that depends: the status, the chunk sizes and the Content-Length.
 */
#include "answer_parse.h"

#include <QJsonDocument>

namespace conformance {

namespace {

// A count of bytes: digits only (hexadecimal ones for a chunk), short of what could overflow.
std::optional<qint64> countOf(const QByteArray &text, int base)
{
    const QByteArray digits = text.trimmed();
    // Fifteen hexadecimal digits hold 60 bits, so the value and the small sums made with it later
    // fit a qint64.
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    for (const char c : digits) {
        // Checked by hand because toLongLong would also take a sign or a "0x" prefix: "-5" and
        // "0x10" are refused here.
        const bool digit =
            (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit)
            return std::nullopt;
    }
    return digits.toLongLong(nullptr, base);
}

} // namespace

std::optional<QByteArray> Reply::header(const QByteArray &name) const
{
    // The first header of that name wins when it is repeated.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QJsonObject Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

std::optional<Reply> parseAnswer(const QByteArray &bytes, bool toHead, bool closed)
{
    qsizetype at = 0;
    while (true) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return std::nullopt;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off below.
        const QList<QByteArray> lines = bytes.mid(at, headEnd - at).split('\n');
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        const std::optional<qint64> status =
            statusLine.size() >= 2 ? countOf(statusLine.at(1), 10) : std::nullopt;
        if (!status || *status < 100 || *status > 599 || !statusLine.first().startsWith("HTTP/"))
            return std::nullopt;
        Reply reply;
        reply.status = int(*status);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                reply.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        at = headEnd + 4;
        if (reply.status < 200)
            continue; // an interim answer (100 Continue); the real one follows
        const QByteArray rest = bytes.mid(at);
        // This comes before the body rules because an answer to HEAD may carry a Content-Length
        // with no bytes after it; waiting for them would never end.
        if (toHead || reply.status == 204 || reply.status == 304)
            return reply;
        if (reply.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked")) {
            qsizetype position = 0;
            while (true) {
                const qsizetype lineEnd = rest.indexOf("\r\n", position);
                if (lineEnd < 0)
                    return std::nullopt;
                // Anything after a semicolon is a chunk extension and is dropped: "1a;x=y" counts
                // as 26.
                const std::optional<qint64> size =
                    countOf(rest.mid(position, lineEnd - position).split(';').first(), 16);
                if (!size)
                    return std::nullopt;
                position = lineEnd + 2;
                if (*size == 0) {
                    if (rest.indexOf("\r\n", position) >= 0 || closed)
                        return reply;
                    return std::nullopt;
                }
                // The two extra bytes are the line end after the chunk. In
                // "5\r\nhello\r\n0\r\n\r\n" the data starts at 3, the next size line at 10, and
                // the zero chunk ends the body.
                if (rest.size() - position < *size + 2)
                    return std::nullopt;
                reply.body += rest.mid(position, *size);
                position += *size + 2;
            }
        }
        // A length that is no count is as good as none: the body goes to the end.
        if (const std::optional<qint64> size =
                countOf(reply.header("Content-Length").value_or(QByteArray()), 10)) {
            // Only part of the body is here, even when the connection has closed: a cut answer is
            // not passed off as whole.
            if (rest.size() < *size)
                return std::nullopt;
            reply.body = rest.left(*size);
            return reply;
        }
        if (!closed)
            return std::nullopt;
        reply.body = rest;
        return reply;
    }
}

} // namespace conformance
