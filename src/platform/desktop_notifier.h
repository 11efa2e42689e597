#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Notifications through the desktop's own service, for what the user must hear of while the
// window is closed. On Linux: org.freedesktop.Notifications on the session bus, called without
// waiting (the window never waits on another program); each notification replaces the program's
// previous one, so the desktop shows the latest state, not a pile of old ones. Its text is
// escaped where the service reads markup: a server's or a path's "<" is shown, never followed.
// Where there is no such service (Windows, or a Linux session without one), the notification
// goes to the fallback, the tray icon's balloon, when one is set.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    enum class Urgency { Normal, Critical };

    struct Notification {
        QString summary;
        QString body;
        Urgency urgency = Urgency::Normal;
    };
    using Fallback = std::function<void(const Notification &)>;

    explicit DesktopNotifier(QObject *parent = nullptr);
    ~DesktopNotifier() override;

    void notify(const Notification &notification);
    void setFallback(Fallback fallback) { _fallback = std::move(fallback); }

    // The name the desktop shows, and the icon and desktop entry it finds the program by.
    static inline const QString kApplicationName = QStringLiteral("Korvane Cloud Sync");
    static inline const QString kIconName = QStringLiteral("korvane-cloud-sync");

Q_SIGNALS:
    // The desktop's service took the notification (its id), or could not be reached.
    void delivered(uint id);
    void undelivered(const QString &reason);

private:
    void _send(const Notification &notification);
    void _fallBack(const Notification &notification, const QString &reason);

    Fallback _fallback;
    // What the service can do, asked once; none until it has answered.
    std::optional<QStringList> _capabilities;
    bool _askingCapabilities = false;
    QList<Notification> _waiting;
    uint _lastId = 0;
};
