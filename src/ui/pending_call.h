#pragma once

#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

// What a coroutine entry point of App hands back to QML: `.then(function (result) {...})`
// runs the function once the work is done. The object is a child of the calling item, and the
// work reports to it through QCoro::connect with it as context: when the item (or the whole
// window) is gone before the work ends, the function is never called, and no call reaches a
// JavaScript engine that no longer exists (QCoro::QmlTask would make that call).
class PendingCall : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit PendingCall(QObject *context);

    // Calls `callback` with the result when it arrives, or at once when it already has.
    Q_INVOKABLE void then(const QJSValue &callback);
    void finish(const QVariant &result);

private:
    void deliver();

    QJSValue _callback;
    QVariant _result;
    bool _done = false;
};
