/*
 * Queues notifications until the desktop's service has said what it supports, then sends them as
 * asynchronous D-Bus calls whose replies arrive through the event loop. A failure at any stage, be
 * it no bus, no answer or an error reply, ends in the same fallback path. Without D-Bus support
 * compiled in, that path is the only one.
 */
#include "platform/desktop_notifier.h"

#include "app/diagnostics.h"

#ifdef KORVANE_DESKTOP_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <utility>

namespace {

#ifdef KORVANE_DESKTOP_DBUS
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that does not answer within this is given up; the notification goes nowhere.
constexpr int kCallTimeoutMs = 10'000;
#endif

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::_fallBack(const Notification &notification, const QString &reason)
{
    qCInfo(lcUi).noquote() << "Notification not delivered by the desktop:" << reason;
    Q_EMIT undelivered(reason);
    if (_fallback)
        _fallback(notification);
}

#ifdef KORVANE_DESKTOP_DBUS

void DesktopNotifier::notify(const Notification &notification)
{
    // Precondition of _send(), which dereferences the list; an empty list still counts as an
    // answer.
    if (_capabilities) {
        _send(notification);
        return;
    }
    // Whether the body is read as markup decides how it is written: asked once, first.
    _waiting << notification;
    // Three notifications arriving before the answer make one GetCapabilities call and are then
    // handled in the order they came.
    if (_askingCapabilities)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // The queue is emptied before the loop, so a fallback that calls notify() again appends to
        // a fresh list, not the one being walked.
        const QList<Notification> waiting = std::exchange(_waiting, {});
        for (const Notification &each : waiting)
            _fallBack(each, QStringLiteral("no session bus: ") + bus.lastError().message());
        return;
    }
    _askingCapabilities = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // Cleared on success and error alike; left set, later notifications would only pile up in
        // the queue.
        _askingCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *call;
        const QList<Notification> waiting = std::exchange(_waiting, {});
        if (reply.isError()) {
            // Asked again with the next notification: a service may start later in the session.
            for (const Notification &each : waiting)
                _fallBack(each, reply.error().message());
            return;
        }
        _capabilities = reply.value();
        for (const Notification &each : waiting)
            _send(each);
    });
}

void DesktopNotifier::_send(const Notification &notification)
{
    // With markup support "<b>" goes out as "&lt;b&gt;"; without it, the entities themselves would
    // be shown.
    QString body = notification.body;
    if (_capabilities->contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The urgency hint must travel as a D-Bus byte, hence the uchar; a plain int would have
    // another wire type.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), kIconName},
        {QStringLiteral("urgency"),
         QVariant::fromValue(uchar(notification.urgency == Urgency::Critical ? 2 : 1))},
    };
    // Argument order and types follow the Notify signature. An id of 0 asks for a new
    // notification; after a reply of 7, the next call passes 7 and replaces that one. The -1
    // leaves the display time to the service.
    call << kApplicationName << _lastId << kIconName << notification.summary << body << QStringList() << hints
         << qint32(-1);
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    // The notification is captured by value because the caller's reference may be gone when the
    // reply comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification](QDBusPendingCallWatcher *pending) {
                pending->deleteLater();
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    // Forgetting the capabilities makes the next notify() ask again, since another
                    // service may answer by then.
                    _capabilities.reset();
                    _fallBack(notification, reply.error().message());
                    return;
                }
                _lastId = reply.value();
                Q_EMIT delivered(_lastId);
            });
}

#else

void DesktopNotifier::notify(const Notification &notification)
{
    _fallBack(notification, QStringLiteral("the desktop has no notification service of its own"));
}

void DesktopNotifier::_send(const Notification &notification)
{
    // Cannot recurse: in this build notify() goes straight to _fallBack().
    notify(notification);
}

#endif
