#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// The program's interface to its cloud object store.
class CloudService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    using QObject::QObject;

    // Initialises the client once, then tests the store; the result becomes isConnected.
    virtual QCoro::Task<bool> connectToCloud() = 0;
    virtual QCoro::Task<bool> testConnection() = 0;
    // Throws KorvaneError with the storage or network error's text when the upload fails.
    virtual QCoro::Task<> uploadFile(QString localPath, QString objectName) = 0;

    bool isConnected() const { return _isConnected; }

Q_SIGNALS:
    void isConnectedChanged();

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
