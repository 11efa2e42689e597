#include "cloud/connectivity_service.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"

#include <QHostInfo>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace {

// Resolves a name through the system resolver without blocking the event loop. The answer
// comes back on the context object's thread. A stop abandons the lookup: the awaiting coroutine
// resumes (on that thread, never inside the stop request) and gets OperationCancelled.
class HostLookup {
public:
    HostLookup(QString name, QObject *context, std::stop_token stop)
        : _name(std::move(name)), _context(context), _stop(std::move(stop))
    {
    }

    bool await_ready() const noexcept { return _stop.stop_requested(); }
    bool await_suspend(std::coroutine_handle<> awaiting)
    {
        _state->awaiting = awaiting;
        _state->lookup = QHostInfo::lookupHost(_name, _context, [state = _state](const QHostInfo &info) {
            state->info = info;
            state->finish();
        });
        // An answer given before lookupHost returned must not resume from inside it.
        _state->suspended = !_state->done;
        if (_state->suspended && _stop.stop_possible())
            _onStop = std::make_unique<std::stop_callback<Abandon>>(_stop, Abandon{_state, _context});
        return _state->suspended;
    }
    QHostInfo await_resume() const
    {
        if (_stop.stop_requested() && (_state->cancelled || !_state->done))
            throw OperationCancelled();
        return _state->info;
    }

private:
    // Shared with the answer and the stop, either of which may come after the other has resumed
    // the coroutine and this awaiter is gone.
    struct State {
        QHostInfo info;
        std::coroutine_handle<> awaiting;
        int lookup = -1;
        bool done = false;
        bool suspended = false;
        bool cancelled = false;

        void finish()
        {
            if (done)
                return;
            done = true;
            if (suspended)
                awaiting.resume();
        }
    };

    struct Abandon {
        std::shared_ptr<State> state;
        QObject *context;
        void operator()() const
        {
            QMetaObject::invokeMethod(
                context,
                [state = state] {
                    if (state->done)
                        return;
                    QHostInfo::abortHostLookup(state->lookup);
                    state->cancelled = true;
                    state->finish();
                },
                Qt::QueuedConnection);
        }
    };

    QString _name;
    QObject *_context;
    std::stop_token _stop;
    std::shared_ptr<State> _state = std::make_shared<State>();
    std::unique_ptr<std::stop_callback<Abandon>> _onStop;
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

QCoro::Task<bool> ConnectivityService::hasInternetConnection(std::stop_token stop)
{
    QString failure;
    try {
        const std::optional<QNetworkInformation::Reachability> reachability =
            _reachability ? _reachability() : platformReachability();
        // Only "no network at all" is acted on; every other report still needs the lookup.
        if (reachability == QNetworkInformation::Reachability::Disconnected)
            co_return false;

        const QHostInfo info = co_await HostLookup(_probeHost, this, stop);
        if (info.error() == QHostInfo::NoError) {
            const QList<QHostAddress> addresses = info.addresses();
            co_return !addresses.isEmpty() && !addresses.first().isNull();
        }
        failure = info.errorString();
    } catch (const OperationCancelled &) {
        throw;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCWarning(lcConnectivity).noquote().nospace() << "Internet connectivity check failed: " << failure;
    co_return false;
}
