#pragma once

#include "cloud/http_request.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The head of an HTTP answer, read one line at a time as the network delivers it: the status
// line, the header lines, the empty line that ends them. An interim answer (1xx) that comes
// first is forgotten when the final one begins.
class AnswerHead {
public:
    // One line, with or without its line end.
    void feed(QByteArrayView line);

    bool complete() const { return _complete; }
    int status() const { return _status; }
    const QByteArray &reason() const { return _reason; }
    const HeaderList &headers() const { return _headers; }

private:
    int _status = 0;
    QByteArray _reason;
    HeaderList _headers;
    bool _complete = false;
};

// A header's value as a count of bytes: digits only, and far below what overflows; none
// otherwise (a sign, a space, a fraction, an empty value).
std::optional<qint64> headerCount(QByteArrayView value);
