/*
 * Holds one result and one callback, which may come in either order: the later one triggers
 * deliver(), which calls the function and schedules the object's deletion.
 */
#include "ui/pending_call.h"

#include <QJSEngine>

PendingCall::PendingCall(QObject *context) : QObject(context)
{
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

void PendingCall::then(const QJSValue &callback)
{
    _callback = callback;
    if (_done)
        deliver();
}

void PendingCall::finish(const QVariant &result)
{
    _result = result;
    _done = true;
    if (_callback.isCallable())
        deliver();
}

void PendingCall::deliver()
{
    QJSEngine *engine = qjsEngine(this);
    // Emptied before the call, so a finish() made from inside the function finds nothing to call.
    const QJSValue callback = std::exchange(_callback, QJSValue());
    if (engine && callback.isCallable())
        callback.call({engine->toScriptValue(_result)});
    deleteLater();
}
