// The conformance check's reader of HTTP answers, over whatever bytes a server sends: an answer
// only with a final status, never a body larger than what arrived, exactly the declared length
// when one is given, and the same answer once more bytes follow it.

#include "answer_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the request and whether the connection has closed.
    const bool toHead = data[0] & 1;
    const bool closed = data[0] & 2;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::optional<conformance::Reply> reply = conformance::parseAnswer(bytes, toHead, closed);
    if (!reply)
        return 0;
    if (reply->status < 200 || reply->status > 599 || reply->body.size() > bytes.size())
        std::abort();
    if (toHead && !reply->body.isEmpty())
        std::abort();
    for (const auto &[name, value] : reply->headers)
        if (name.isEmpty() || name.contains('\n') || value.contains('\n'))
            std::abort();
    // A length is one only when it is all digits (the reader takes anything else for none).
    const QByteArray declared = reply->header("Content-Length").value_or(QByteArray()).trimmed();
    const bool counted =
        !declared.isEmpty() && declared.size() <= 15 &&
        std::all_of(declared.begin(), declared.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 length = counted ? declared.toLongLong() : -1;
    const bool chunked =
        reply->header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked");
    if (!toHead && !chunked && counted && length >= 0 && reply->status != 204 && reply->status != 304 &&
        reply->body.size() != length)
        std::abort();
    // What follows a whole answer does not change it.
    const std::optional<conformance::Reply> again =
        conformance::parseAnswer(bytes + "HTTP/1.1 500 X\r\n\r\n", toHead, closed);
    if (!closed && (!again || again->status != reply->status || again->body != reply->body))
        std::abort();
    return 0;
}
