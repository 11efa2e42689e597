#include "cloud/answer_head.h"

#include <algorithm>

void AnswerHead::feed(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    // A line end inside a line is no HTTP: the line is left out rather than guessed at.
    if (line.contains('\r') || line.contains('\n'))
        return;
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 404 Not Found"; the reason phrase may be empty or hold spaces.
        const qsizetype codeStart = line.indexOf(' ');
        const QByteArrayView rest = codeStart < 0 ? QByteArrayView() : line.sliced(codeStart + 1);
        const qsizetype codeEnd = rest.indexOf(' ');
        const QByteArrayView code = codeEnd < 0 ? rest : rest.first(codeEnd);
        const bool threeDigits = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                                 [](char c) { return c >= '0' && c <= '9'; });
        const int number = threeDigits ? code.toInt() : 0;
        // Three digits from 100 to 599; anything else is no status at all.
        _status = number >= 100 && number <= 599 ? number : 0;
        _reason = codeEnd < 0 ? QByteArray() : rest.sliced(codeEnd + 1).toByteArray();
        _headers.clear();
        _complete = false;
    } else if (line.isEmpty()) {
        _complete = _status >= 200;
    } else if ((line.front() == ' ' || line.front() == '\t') && !_headers.isEmpty()) {
        // A value folded onto the next line goes on as one value.
        _headers.last().second += ' ' + line.trimmed().toByteArray();
    } else {
        const qsizetype colon = line.indexOf(':');
        const QByteArrayView name = colon > 0 ? line.first(colon).trimmed() : QByteArrayView();
        if (!name.isEmpty())
            _headers.append(qMakePair(name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()));
    }
}

std::optional<qint64> headerCount(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value.toLongLong();
}
