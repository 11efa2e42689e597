#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// One window program per user: the first to start holds a lock file and listens on a local socket
// (a Unix socket in the user's runtime folder, a named pipe on Windows, open to this user only);
// a later start finds the lock taken, asks the first one through the socket to show its window,
// and ends. The lock, not the socket, decides who is first: a lock left by a program that crashed
// is taken over (QLockFile sees that its process is gone), so a stale socket never stands in the
// way, and two starts at the same moment never both become the first.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What a later start asks the first one to do.
    enum class Request {
        Show,       // show the window and bring it to the front
        StayHidden, // nothing: a start by the sign-in (--hidden) finding the program already there
    };
    Q_ENUM(Request)

    enum class Role {
        First,      // this process runs the program; requests arrive through requested()
        HandedOver, // another one runs it and has taken the request: end this process
        NoAnswer,   // another one holds the lock but did not take the request in time
    };

    // `key` names the lock and the socket: one per user (keyForThisUser()); tests give their own.
    explicit SingleInstance(QString key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Per user and per settings store, so each user of the computer (and each test's own home)
    // has a program of its own.
    static QString keyForThisUser();

    // Becomes the first instance, or hands `request` to the one that is. A first instance that is
    // still starting may take a moment to listen: a later one tries for up to `wait`.
    Role claim(Request request, std::chrono::milliseconds wait = std::chrono::seconds(10));

    QString socketName() const { return _socketName; }

Q_SIGNALS:
    // A later start asked for this (only in the first instance).
    void requested(SingleInstance::Request request);

private:
    bool _listen();
    bool _handOver(Request request, std::chrono::milliseconds wait);
    void _serve(class QLocalSocket *socket);

    QString _key;
    QString _socketName;
    std::unique_ptr<QLockFile> _lock;
    std::unique_ptr<QLocalServer> _server;
};
