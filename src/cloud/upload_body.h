#pragma once

#include "cloud/http_request.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

// An upload body read straight from a file as the network takes it: some bytes before, a
// range of the file, some bytes after. Memory stays at one read buffer, whatever the file's
// size. It reads once and never rewinds: a connection that breaks under an upload is
// reported, never quietly sent again (a second copy of what already went, or a refusal of a
// create that did land), and the caller decides how to go on. Opened on one thread, it may
// be read on another, one at a time.
class UploadBody {
public:
    // Opens the file and places it at `offset`; throws KorvaneError (a file-system error)
    // when the file cannot be opened or is shorter than the range.
    static std::unique_ptr<UploadBody> open(QByteArray head, const QString &path, qint64 offset,
                                            qint64 length, QByteArray tail);
    static std::unique_ptr<UploadBody> open(const HttpBody &body)
    {
        return open(body.head, body.path, body.offset, body.length, body.tail);
    }

    qint64 size() const { return _head.size() + _length + _tail.size(); }
    qint64 remaining() const { return size() - _position; }

    // Up to `maxSize` next bytes; 0 at the end, -1 when reading the file failed.
    qint64 read(char *into, qint64 maxSize);
    // The file-system error text when reading the file failed part way, else empty.
    const QString &failure() const { return _failure; }

private:
    UploadBody(QByteArray head, const QString &path, qint64 length, QByteArray tail);

    QByteArray _head;
    QFile _file;
    qint64 _length;
    QByteArray _tail;
    qint64 _position = 0;
    QString _failure;
};

// The multipart/form-data envelope of a standard upload around the file's bytes: the text
// field "cacheControl" first (the service applies it only when it comes before the file),
// then one file part with an empty field name, the local path as its file name and the
// content type that the path's extension gives.
struct MultipartEnvelope {
    QByteArray contentType; // of the whole body, with its boundary
    QByteArray head;
    QByteArray tail;
};
MultipartEnvelope multipartEnvelope(const QString &localPath, const QByteArray &boundary);

// A random boundary; 128 random bits make a clash with the file's bytes beyond reach.
QByteArray randomBoundary();

// The content type that a file's extension gives; "application/octet-stream" when unknown.
QByteArray contentTypeFor(const QString &localPath);
