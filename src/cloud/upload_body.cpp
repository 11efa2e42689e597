#include "cloud/upload_body.h"

#include "app/korvane_error.h"

#include <QMimeDatabase>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace {

// The file name of a form part as a quoted string. Quotes and backslashes are escaped;
// control characters (CR and LF above all) are percent-encoded as browsers do, so that a
// path can never end the header early. Other bytes go as UTF-8, as multipart/form-data
// expects (RFC 7578 advises against the filename* form).
QByteArray quotedFileName(const QString &path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray quoted("\"");
    for (const char c : path.toUtf8()) {
        // Where `char` is signed, UTF-8 bytes from 0x80 up are negative and would pass the `<
        // 0x20` test below; the cast keeps them out of the percent-encoding.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            quoted += '%';
            // High digit first: a line feed, 0x0A, becomes `%0A`.
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0x0f];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace

UploadBody::UploadBody(QByteArray head, const QString &path, qint64 length, QByteArray tail)
    : _head(std::move(head)), _file(path), _length(length), _tail(std::move(tail))
{
}

std::unique_ptr<UploadBody> UploadBody::open(QByteArray head, const QString &path, qint64 offset,
                                             qint64 length, QByteArray tail)
{
    std::unique_ptr<UploadBody> body(new UploadBody(std::move(head), path, length, std::move(tail)));
    if (path.isEmpty() && offset == 0 && length == 0)
        return body;
    if (!body->_file.open(QIODevice::ReadOnly))
        throw fileSystemError(QStringLiteral("Cannot open file"), path, body->_file.errorString());
    if (offset < 0 || length < 0 || body->_file.size() < offset + length)
        throw fileSystemError(QStringLiteral("Cannot read file"), path,
                              QStringLiteral("the file is shorter than expected"));
    if (!body->_file.seek(offset))
        throw fileSystemError(QStringLiteral("Cannot read file"), path, body->_file.errorString());
    return body;
}

qint64 UploadBody::read(char *into, qint64 maxSize)
{
    if (!_failure.isEmpty())
        return -1;
    qint64 done = 0;
    while (done < maxSize && _position < size()) {
        const qint64 wanted = maxSize - done;
        if (_position < _head.size()) {
            const qint64 count = std::min(wanted, _head.size() - _position);
            std::memcpy(into + done, _head.constData() + _position, static_cast<std::size_t>(count));
            done += count;
            _position += count;
        } else if (_position < _head.size() + _length) {
            const qint64 count = std::min(wanted, _head.size() + _length - _position);
            const qint64 got = _file.read(into + done, count);
            if (got <= 0) {
                // The file changed under the upload; what went is no longer the file.
                _failure =
                    fileSystemError(QStringLiteral("Cannot read file"), _file.fileName(),
                                    got < 0 ? _file.errorString() : QStringLiteral("the file ended early"))
                        .text();
                return -1;
            }
            done += got;
            _position += got;
        } else {
            const qint64 at = _position - _head.size() - _length;
            const qint64 count = std::min(wanted, _tail.size() - at);
            std::memcpy(into + done, _tail.constData() + at, static_cast<std::size_t>(count));
            done += count;
            _position += count;
        }
    }
    return done;
}

QByteArray randomBoundary()
{
    // 16 random bytes give 32 hex digits, 40 characters with the prefix, within the 70 that
    // multipart allows.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    return QByteArrayLiteral("korvane-") +
           QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
}

QByteArray contentTypeFor(const QString &localPath)
{
    const QMimeDatabase mimeTypes;
    // Matches by name alone, without reading the file's content.
    const QMimeType type = mimeTypes.mimeTypeForFile(localPath, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name().toUtf8()
                                               : QByteArrayLiteral("application/octet-stream");
}

MultipartEnvelope multipartEnvelope(const QString &localPath, const QByteArray &boundary)
{
    const QByteArray delimiter = QByteArrayLiteral("--") + boundary;
    MultipartEnvelope envelope;
    envelope.contentType = QByteArrayLiteral("multipart/form-data; boundary=") + boundary;
    envelope.head += delimiter + "\r\n";
    envelope.head += "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n";
    envelope.head += "3600\r\n";
    envelope.head += delimiter + "\r\n";
    envelope.head +=
        "Content-Disposition: form-data; name=\"\"; filename=" + quotedFileName(localPath) + "\r\n";
    envelope.head += "Content-Type: " + contentTypeFor(localPath) + "\r\n\r\n";
    // The leading CRLF belongs to the delimiter, not to the file, so the file's bytes arrive
    // unchanged.
    envelope.tail = "\r\n" + delimiter + "--\r\n";
    return envelope;
}
