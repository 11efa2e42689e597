#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

// An upload body read straight from a file as the network takes it: some bytes before, a
// range of the file, some bytes after. Memory stays at one read buffer, whatever the file's
// size. It reads once and refuses to rewind: Qt quietly sends a request again when its
// connection breaks, which for an upload would mean a second copy of what already went (or
// a refusal of a create that did land); the broken transfer is reported instead, and the
// caller decides how to go on.
class UploadBody : public QIODevice {
public:
    // Opens the file and places it at `offset`; throws KorvaneError (a file-system error)
    // when the file cannot be opened or is shorter than the range.
    static std::unique_ptr<UploadBody> open(QByteArray head, const QString &path, qint64 offset,
                                            qint64 length, QByteArray tail);

    bool isSequential() const override { return true; }
    qint64 size() const override { return _head.size() + _length + _tail.size(); }
    qint64 bytesAvailable() const override { return size() - _position + QIODevice::bytesAvailable(); }
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }

    // The file-system error text when reading the file failed part way, else empty.
    const QString &failure() const { return _failure; }
    // Called once, from the read that failed, so the request can be given up at once.
    void setFailureHandler(std::function<void()> handler) { _onFailure = std::move(handler); }

protected:
    qint64 readData(char *into, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    UploadBody(QByteArray head, const QString &path, qint64 length, QByteArray tail);

    QByteArray _head;
    QFile _file;
    qint64 _length;
    QByteArray _tail;
    qint64 _position = 0;
    QString _failure;
    std::function<void()> _onFailure;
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
