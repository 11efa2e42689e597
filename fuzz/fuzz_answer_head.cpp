// The head of an HTTP answer as the network delivers it, line by line, whatever the bytes: a
// status that is 0 or from 100 to 599, header names without separators or line ends, values
// without line ends, and a count read from a value only when the value is nothing but digits.

#include "cloud/answer_head.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    AnswerHead head;
    // The HTTP client hands over one line at a time, each with its line end.
    qsizetype start = 0;
    while (start < input.size()) {
        qsizetype end = input.indexOf('\n', start);
        end = end < 0 ? input.size() : end + 1;
        head.feed(QByteArrayView(input).sliced(start, end - start));
        start = end;
    }
    if (head.status() != 0 && (head.status() < 100 || head.status() > 599))
        std::abort();
    if (head.complete() && head.status() < 200)
        std::abort();
    const auto hasLineEnd = [](const QByteArray &text) { return text.contains('\n') || text.contains('\r'); };
    if (hasLineEnd(head.reason()))
        std::abort();
    for (const auto &[name, value] : head.headers()) {
        if (name.isEmpty() || name.contains(':') || hasLineEnd(name) || hasLineEnd(value))
            std::abort();
        const std::optional<qint64> count = headerCount(value);
        if (count && (*count < 0 || value.isEmpty() ||
                      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })))
            std::abort();
    }
    return 0;
}
