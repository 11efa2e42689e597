#include "services/connectivity_service.h"

#include "services/diagnostics.h"

#include <QHostInfo>

#include <coroutine>
#include <exception>

namespace {

// Resolves a name through the system resolver without blocking the event loop. The
// answer comes back on the context object's thread.
class HostLookup {
public:
    HostLookup(QString name, QObject *context) : _name(std::move(name)), _context(context) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting)
    {
        _awaiting = awaiting;
        QHostInfo::lookupHost(_name, _context, [this](const QHostInfo &info) {
            _info = info;
            _done = true;
            if (_suspended)
                _awaiting.resume();
        });
        // An answer given before lookupHost returned must not resume from inside it.
        _suspended = !_done;
        return _suspended;
    }
    QHostInfo await_resume() const { return _info; }

private:
    QString _name;
    QObject *_context;
    QHostInfo _info;
    std::coroutine_handle<> _awaiting;
    bool _done = false;
    bool _suspended = false;
};

} // namespace

ConnectivityService::ConnectivityService(QString probeHost, QObject *parent)
    : QObject(parent), _probeHost(std::move(probeHost))
{
}

std::optional<QNetworkInformation::Reachability> ConnectivityService::platformReachability()
{
    static const bool loaded = QNetworkInformation::loadDefaultBackend();
    const QNetworkInformation *information = loaded ? QNetworkInformation::instance() : nullptr;
    if (!information || !information->supports(QNetworkInformation::Feature::Reachability))
        return std::nullopt;
    return information->reachability();
}

QCoro::Task<bool> ConnectivityService::hasInternetConnection()
{
    QString failure;
    try {
        const std::optional<QNetworkInformation::Reachability> reachability =
            _reachability ? _reachability() : platformReachability();
        // Only "no network at all" is acted on; every other report still needs the lookup.
        if (reachability == QNetworkInformation::Reachability::Disconnected)
            co_return false;

        const QHostInfo info = co_await HostLookup(_probeHost, this);
        if (info.error() == QHostInfo::NoError) {
            const QList<QHostAddress> addresses = info.addresses();
            co_return !addresses.isEmpty() && !addresses.first().isNull();
        }
        failure = info.errorString();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCWarning(lcConnectivity).noquote().nospace() << "Internet connectivity check failed: " << failure;
    co_return false;
}
