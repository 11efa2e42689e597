#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <stop_token>

// The program's interface to its cloud object store.
class CloudService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    using QObject::QObject;

    // Initialises the client once, then tests the store; the result becomes isConnected.
    virtual QCoro::Task<bool> connectToCloud() = 0;
    // Asks the store for its buckets; the result becomes isConnected. A stop abandons the request
    // and throws OperationCancelled, leaving isConnected as it was.
    virtual QCoro::Task<bool> testConnection(std::stop_token stop = {}) = 0;
    // Throws KorvaneError with the storage or network error's text when the upload fails, and
    // OperationCancelled when `stop` was requested: the request in flight is abandoned and the
    // stored object stays as it was.
    virtual QCoro::Task<> uploadFile(QString localPath, QString objectName, std::stop_token stop = {}) = 0;
    // The size in bytes that the store reports for the object; throws when it cannot tell.
    virtual QCoro::Task<qint64> storedSize(QString objectName) = 0;
    // Reads the end of the stored object back and compares it with the end of the local file
    // it was uploaded from; throws KorvaneError when they differ or the store cannot tell.
    virtual QCoro::Task<> verifyStoredCopy(QString objectName, QString localPath) = 0;

    bool isConnected() const { return _isConnected; }

Q_SIGNALS:
    void isConnectedChanged();
    // During an upload: bytes of the file sent so far, the bytes the store has confirmed it
    // holds, and the file's size. Sent bytes are reported a few times a second at most.
    void uploadProgress(qint64 sentBytes, qint64 confirmedBytes, qint64 totalBytes);

protected:
    void setConnected(bool connected)
    {
        if (_isConnected == connected)
            return;
        _isConnected = connected;
        Q_EMIT isConnectedChanged();
    }

private:
    bool _isConnected = false;
};
