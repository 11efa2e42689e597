#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Where a request's body comes from: some bytes, a range of a file, some bytes. The file is
// read as the network takes it, so memory does not grow with its size.
struct HttpBody {
    QByteArray head;
    QString path; // empty: no file between head and tail
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray tail;

    qint64 size() const { return head.size() + length + tail.size(); }
};

// One request, as the cloud service describes it to the HTTP client.
struct HttpRequest {
    // The largest answer body read by default: bucket lists and error bodies are far smaller.
    static constexpr qint64 kAnswerLimit = qint64(1) << 20;

    QByteArray method;
    QUrl url;
    HeaderList headers;
    std::optional<HttpBody> body;
    // Once all of its body is handed over, the service may already have stored the object: a
    // stop then waits for the answer instead of leaving the cloud copy's state unknown.
    bool completesObject = false;
    qint64 answerLimit = kAnswerLimit;

    void addHeader(QByteArray name, QByteArray value) { headers.append({std::move(name), std::move(value)}); }
};

// An answer with an HTTP status, whatever the status.
struct HttpAnswer {
    int status = 0;
    QByteArray reason;
    HeaderList headers;
    QByteArray body;
    // Bytes per second the request's body went at, from the start to the answer (0: none).
    double uploadRate = 0;

    // The first header of that name, whatever its case; empty when there is none.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers)
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};
