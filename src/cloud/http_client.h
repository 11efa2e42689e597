#pragma once

#include "app/korvane_error.h"
#include "cloud/http_request.h"
#include "cloud/transfer_watch.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

// A transfer that broke or stalled, as opposed to an answer: worth trying again.
class TransferFailure : public KorvaneError {
public:
    using KorvaneError::KorvaneError;
};

// The program's one HTTP client (libcurl). Each request runs on a thread of the client's
// own pool and is awaited, so neither the event loop nor Qt's pool waits on the network, and
// a body goes from the file at the speed of the line.
//
// Proxies: the environment's first, by libcurl's rules (http_proxy, https_proxy, all_proxy, in
// either case, and no_proxy); when none is set, the system's settings as Qt reads them
// (Windows' and macOS's proxy settings, the desktop's on Linux).
//
// HTTP/1.1 only, redirects are answers (a redirect would carry the key to wherever it
// points), TLS peers are verified. A connection that carried a body is never used again: a
// service that refused a body before reading it leaves the connection hanging.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends one request and gives its answer, whatever its status. Throws TransferFailure when
    // the transfer broke or was given up by `limits`, OperationCancelled when stopped (except
    // once the whole body of a request that completes the object is handed over), and
    // KorvaneError when the body's file could not be read or the answer was larger than the
    // request's limit. `sent` hears, on this thread and a few times a second at most, how
    // many bytes of the body the system has taken.
    QCoro::Task<HttpAnswer> send(HttpRequest request, TransferLimits limits, std::stop_token stop = {},
                                 std::function<void(qint64)> sent = {});

    struct Transfer;

private:
    struct Shared;
    std::unique_ptr<Shared> _shared;
    QThreadPool _threads;
};
