#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace conformance {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// What came back for one request.
struct Reply {
    int status = 0;  // 0: no answer
    QString failure; // why there was no answer
    QByteArray body;
    Headers headers;

    bool answered() const { return status > 0; }
    bool success() const { return status >= 200 && status <= 299; }
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The body as a JSON object; empty when it is none.
    QJsonObject json() const;
};

// The answer in the bytes a connection has delivered so far: none while more is needed, or when
// they are no answer. Interim answers (1xx) are passed over. A body is read by its
// Content-Length, by its chunks, or (without either) up to the end of the connection, which
// `closed` says has come. An answer to a HEAD has no body.
std::optional<Reply> parseAnswer(const QByteArray &bytes, bool toHead, bool closed);

} // namespace conformance
