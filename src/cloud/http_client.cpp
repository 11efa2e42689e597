/*
 * Sends HTTP requests through libcurl, each on a pool thread, while a coroutine awaits the result.
 * send() puts request and body into a shared Transfer and starts run(), which sets up a curl
 * handle with prepare() and drives it until the transfer ends, a limit is passed or a stop is
 * accepted. The callbacks store the answer and feed the watch on the worker thread; stop() reaches
 * in from other threads through atomics and a wake-up. Once the worker is done, send() turns the
 * recorded outcome into an answer or an exception. Destroying the client forces its transfers to
 * stop and waits for them.
 */
#include "cloud/http_client.h"

#include "app/cancellation.h"
#include "cloud/answer_head.h"
#include "cloud/upload_body.h"

#include <QCoro/QCoroFuture>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QtConcurrent>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace {

using Clock = TransferWatch::Clock;

// The status line and headers of one answer; any server sends a few hundred bytes.
constexpr qint64 kHeaderLimit = 64 * 1024;
// What libcurl takes from the body per read; large reads keep a fast line busy.
constexpr long kUploadBufferSize = 512 * 1024;
// The longest the worker waits without looking at its stop flag and its limits.
constexpr int kLongestPollMs = 1000;

void initializeCurl()
{
    // Has to run before any other libcurl call, so the constructor comes here before it creates
    // the share; later clients pass straight through.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool proxyInEnvironment()
{
    // A variable set to nothing counts as not set, and no_proxy alone does not count, so in both
    // cases the system's settings still apply.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
}

// The proxy for a URL, as libcurl options. The environment's is libcurl's to read, and so is
// no_proxy, except an upper-case HTTP_PROXY, which libcurl leaves alone because a CGI
// environment fills it from a request header; a desktop program is no CGI. Without one, the
// system's, as Qt reads it.
void useProxy(CURL *easy, const QUrl &url)
{
    if (url.scheme() == u"http" && qEnvironmentVariableIsEmpty("http_proxy") &&
        !qEnvironmentVariableIsEmpty("HTTP_PROXY")) {
        curl_easy_setopt(easy, CURLOPT_PROXY, qgetenv("HTTP_PROXY").constData());
        return;
    }
    // One variable is enough to leave the system's settings out, even if it does not fit this URL:
    // with only HTTP_PROXY set, an https URL is left to libcurl, which finds no proxy for it.
    if (proxyInEnvironment())
        return;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The first usable entry is taken and the later ones are not kept as a fallback. Types without
    // a matching scheme here are passed over.
    for (const QNetworkProxy &proxy : proxies) {
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            // An empty string is an explicit "no proxy" to libcurl; leaving the option unset would
            // let it consult the environment.
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            return;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            scheme = "http";
            break;
        case QNetworkProxy::Socks5Proxy:
            // The "h" leaves resolving the target's host name to the proxy, so names known only
            // behind it work.
            scheme = "socks5h";
            break;
        default:
            continue;
        }
        const QByteArray address =
            scheme + "://" + QUrl::toAce(proxy.hostName()) + ':' + QByteArray::number(proxy.port());
        curl_easy_setopt(easy, CURLOPT_PROXY, address.constData());
        // Given apart from the address, so a ':' or '@' in a password needs no escaping. libcurl
        // copies string options, so the temporaries may go.
        if (!proxy.user().isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
        }
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

} // namespace

// DNS answers and TLS sessions are shared between requests; connections are not (libcurl
// does not share them between threads).
struct HttpClient::Shared {
    CURLSH *share = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own number for it, so DNS
    // lookups do not wait for TLS sessions.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex transfersLock;
    // Weak, so the list does not prolong a transfer's life. Guarded by transfersLock.
    std::vector<std::weak_ptr<Transfer>> transfers;

    Shared()
    {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // libcurl does not free a share that a handle still uses, so the workers must have ended by
    // now. The mutexes its lock callbacks need still exist, as members are destroyed after this
    // body.
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *user)
    {
        // The kind of access is ignored: readers take the mutex exclusively too.
        static_cast<Shared *>(user)->locks.at(std::size_t(data)).lock();
    }
    static void unlock(CURL *, curl_lock_data data, void *user)
    {
        static_cast<Shared *>(user)->locks.at(std::size_t(data)).unlock();
    }
};

// One request on its way, shared by the awaiting coroutine and the worker thread. Until the
// worker is done, only the atomics and the wake-up are touched from outside it.
struct HttpClient::Transfer {
    // Broken is also the starting value, so a run() that leaves early without a verdict counts as
    // a failed transfer.
    enum class Outcome {
        Answered,
        Broken,
        Silence,
        Trickle,
        Cancelled,
        Unreadable,
        TooLarge,
        HeadersTooLarge
    };

    HttpRequest request;
    std::unique_ptr<UploadBody> body;
    TransferWatch watch;
    CURLSH *share = nullptr;

    std::atomic<bool> stopRequested{false};
    // Set by a stop that must win even over a request whose body is fully handed over.
    std::atomic<bool> forced{false};
    // A running total of body bytes, written by the worker and read for progress reports.
    std::atomic<qint64> handed{0};
    std::mutex wakeLock;
    // Set only while run() has a live loop; read and written under wakeLock.
    CURLM *multi = nullptr;

    // The worker's, until it is done.
    Outcome outcome = Outcome::Broken;
    AnswerHead head;
    HttpAnswer answer;
    qint64 headerBytes = 0;
    CURLcode code = CURLE_OK;
    // libcurl writes its message here, so it must outlive the handle. Zero-filled, so a first
    // character of '\0' means there is no message.
    std::array<char, CURL_ERROR_SIZE> error{};

    // The watch is built from this->body because the parameter of the same name has been moved
    // from by then; this relies on body being declared before watch.
    Transfer(HttpRequest request, std::unique_ptr<UploadBody> body, TransferLimits limits)
        : request(std::move(request)), body(std::move(body)),
          watch(limits, this->body ? this->body->size() : 0, this->body && this->body->size() > 0,
                Clock::now())
    {
    }

    // The flags are set before the wake-up, so the woken worker sees them. If run() has not
    // published its loop yet, the flag alone is enough, as it is checked after the first perform.
    // The lock keeps the loop from being freed during the wake-up.
    void stop(bool force)
    {
        if (force)
            forced = true;
        stopRequested = true;
        const std::lock_guard lock(wakeLock);
        if (multi)
            curl_multi_wakeup(multi);
    }

    void run();
    CURL *prepare(curl_slist *&headers);

    static size_t onHeader(char *data, size_t size, size_t count, void *user);
    static size_t onBody(char *data, size_t size, size_t count, void *user);
    static size_t onRead(char *into, size_t size, size_t count, void *user);
};

size_t HttpClient::Transfer::onHeader(char *data, size_t size, size_t count, void *user)
{
    auto &transfer = *static_cast<Transfer *>(user);
    const size_t length = size * count;
    transfer.watch.received(qint64(length), Clock::now());
    transfer.headerBytes += qint64(length);
    // Returning anything but the given length makes libcurl end the transfer; the outcome is set
    // first so that run() can tell this refusal from a network error.
    if (transfer.headerBytes > kHeaderLimit) {
        transfer.outcome = Outcome::HeadersTooLarge;
        return 0;
    }
    const bool wasComplete = transfer.head.complete();
    transfer.head.feed(QByteArrayView(data, qsizetype(length)));
    // Told only at the line that completes the head, not at lines arriving after it.
    if (transfer.head.complete() && !wasComplete)
        transfer.watch.headersComplete(Clock::now());
    return length;
}

size_t HttpClient::Transfer::onBody(char *data, size_t size, size_t count, void *user)
{
    auto &transfer = *static_cast<Transfer *>(user);
    const size_t length = size * count;
    transfer.watch.received(qint64(length), Clock::now());
    // Checked before appending, so the stored body never exceeds the limit. With a limit of
    // 1048576 and 1048000 bytes held, a piece of 576 still fits and one of 577 ends the transfer.
    if (transfer.answer.body.size() + qint64(length) > transfer.request.answerLimit) {
        transfer.outcome = Outcome::TooLarge;
        return 0;
    }
    transfer.answer.body.append(data, qsizetype(length));
    return length;
}

size_t HttpClient::Transfer::onRead(char *into, size_t size, size_t count, void *user)
{
    auto &transfer = *static_cast<Transfer *>(user);
    const qint64 got = transfer.body->read(into, qint64(size * count));
    // A negative count cast to size_t would look like a huge read, so it becomes libcurl's abort
    // code; 0 tells libcurl that the body has ended.
    if (got < 0) {
        transfer.outcome = Outcome::Unreadable;
        return CURL_READFUNC_ABORT;
    }
    return size_t(got);
}

// Registers this object as the callbacks' user data, so it must stay in place until the handle is
// freed. The caller owns the handle and the header list. Null means that libcurl gave no handle.
CURL *HttpClient::Transfer::prepare(curl_slist *&headers)
{
    CURL *easy = curl_easy_init();
    if (!easy)
        return nullptr;
    const QByteArray url = request.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Keeps a proxy's reply to CONNECT out of onHeader, so the head holds only the server's own
    // answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
#ifdef Q_OS_WIN
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    useProxy(easy, request.url);

    for (const auto &[name, value] : request.headers)
        headers = curl_slist_append(headers, QByteArray(name + ": " + value).constData());
    if (body) {
        // The body goes at once: no wait for a "100 Continue" that not every peer sends.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(body->size()));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        // UPLOAD alone would send PUT; this changes just the verb, so a POST streams its body the
        // same way.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    } else if (request.method == "HEAD") {
        // With HEAD as a mere custom verb, libcurl would wait for the body that the headers
        // announce; NOBODY ends the transfer at the headers.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    return easy;
}

void HttpClient::Transfer::run()
{
    curl_slist *headers = nullptr;
    CURL *easy = prepare(headers);
    CURLM *loop = curl_multi_init();
    if (!easy || !loop) {
        // The outcome stays Broken and send() makes its message from this code. The cleanup calls
        // accept null, so it does not matter which of the two is missing.
        code = CURLE_OUT_OF_MEMORY;
        curl_easy_cleanup(easy);
        curl_multi_cleanup(loop);
        curl_slist_free_all(headers);
        return;
    }
    {
        const std::lock_guard lock(wakeLock);
        multi = loop;
    }
    curl_multi_add_handle(loop, easy);

    bool done = false;
    while (true) {
        int running = 0;
        // Does what is possible without waiting; the callbacks run inside this call, on this
        // thread.
        const CURLMcode performed = curl_multi_perform(loop, &running);
        const auto now = Clock::now();
        curl_off_t uploaded = 0;
        // The count is the total since the start, not this round's share, so it replaces the old
        // value of handed.
        if (body && curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
            watch.sent(qint64(uploaded), now);
            handed = qint64(uploaded);
        }
        int queued = 0;
        while (const CURLMsg *message = curl_multi_info_read(loop, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                done = true;
            }
        }
        // Looked at before stops and limits, so an answer completed in the same round as a stop is
        // still delivered.
        if (done || performed != CURLM_OK) {
            if (performed != CURLM_OK && !done)
                code = CURLE_FAILED_INIT;
            break;
        }
        // For a request that completes an object, a stop at 4 of 10 MB cancels, but one after all
        // 10 MB lets the loop go on to the answer. The limits below still apply then, and a forced
        // stop ends it regardless.
        const bool committed = request.completesObject && watch.bodyHanded();
        if (forced || (stopRequested && !committed)) {
            outcome = Outcome::Cancelled;
            break;
        }
        const TransferWatch::Verdict verdict = watch.check(now);
        if (verdict != TransferWatch::Verdict::Going) {
            outcome = verdict == TransferWatch::Verdict::Silence ? Outcome::Silence : Outcome::Trickle;
            break;
        }
        // The cast cuts off fractions, so 250.7 ms becomes 250, and the added 1 avoids waking just
        // before the check is due. A time already past is clamped to 1 ms, and 5000 to 1000. A
        // wake-up sent before the poll begins makes it return at once.
        const auto untilCheck =
            std::chrono::duration_cast<std::chrono::milliseconds>(watch.nextCheck() - now).count() + 1;
        curl_multi_poll(loop, nullptr, 0, int(std::clamp<qint64>(untilCheck, 1, kLongestPollMs)), nullptr);
    }
    if (done) {
        // A callback that refused more bytes has said why; anything else is the transfer's.
        const bool refusedByCallback = outcome == Outcome::TooLarge || outcome == Outcome::HeadersTooLarge ||
                                       outcome == Outcome::Unreadable;
        // The HTTP status plays no part: a 404 with a complete head is Answered, while a clean end
        // without one is Broken.
        if (code == CURLE_OK && head.complete())
            outcome = Outcome::Answered;
        else if (!refusedByCallback)
            outcome = Outcome::Broken;
        // Filled in for failures too, as the message for TooLarge quotes the status.
        answer.status = head.status();
        answer.reason = head.reason();
        answer.headers = head.headers();
        answer.uploadRate = watch.uploadRate();
    }

    {
        const std::lock_guard lock(wakeLock);
        // Withdrawn before the loop is freed, so a late stop() finds null instead of a dead
        // handle.
        multi = nullptr;
    }
    // The handle leaves the loop before either is freed. The header list goes last because libcurl
    // keeps a pointer to it, not a copy.
    curl_multi_remove_handle(loop, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(loop);
    curl_slist_free_all(headers);
}

namespace {

// Not a coroutine: GCC 12 may destroy a temporary of a co_await expression twice, and this
// callable holds a reference count.
QFuture<void> start(QThreadPool &threads, const std::shared_ptr<HttpClient::Transfer> &transfer)
{
    return QtConcurrent::run(&threads, [transfer] { transfer->run(); });
}

} // namespace

HttpClient::HttpClient()
{
    initializeCurl();
    _shared = std::make_unique<Shared>();
    // Requests wait on the network, not on the processor: a few may run side by side (a page's
    // test during an upload) without holding up each other or Qt's own pool.
    _threads.setMaxThreadCount(8);
}

HttpClient::~HttpClient()
{
    {
        // stop() takes wakeLock while this lock is held; run() takes only wakeLock, so the two
        // cannot deadlock.
        const std::lock_guard lock(_shared->transfersLock);
        for (const std::weak_ptr<Transfer> &weak : _shared->transfers)
            if (const auto transfer = weak.lock())
                transfer->stop(true);
    }
    // The workers use the share, so they must be gone before _shared is destroyed. Queued
    // transfers are waited for as well; they leave after their first perform.
    _threads.waitForDone();
}

QCoro::Task<HttpAnswer> HttpClient::send(HttpRequest request, TransferLimits limits, std::stop_token stop,
                                         std::function<void(qint64)> sent)
{
    throwIfStopped(stop);
    std::unique_ptr<UploadBody> body;
    if (request.body)
        body = UploadBody::open(*request.body);
    const auto transfer = std::make_shared<Transfer>(std::move(request), std::move(body), limits);
    transfer->share = _shared->share;
    {
        const std::lock_guard lock(_shared->transfersLock);
        std::erase_if(_shared->transfers, [](const std::weak_ptr<Transfer> &weak) { return weak.expired(); });
        _shared->transfers.push_back(transfer);
    }

    QTimer progress;
    if (sent && transfer->body) {
        // The timer fires in this thread's event loop while the coroutine is suspended. Its
        // reference to sent holds because both live in the coroutine's frame.
        progress.setInterval(100);
        QObject::connect(&progress, &QTimer::timeout, &progress,
                         [&sent, transfer] { sent(transfer->handed); });
        progress.start();
    }
    // A stop may be requested from any thread; the worker acts on it.
    std::stop_callback onStop(stop, [transfer] { transfer->stop(false); });
    // The stop callback is registered first: a stop requested by then has already set the flag
    // when the worker starts.
    const QFuture<void> finished = start(_threads, transfer);
    co_await finished;
    progress.stop();
    // The last tick may be up to 100 ms old, so the final count is reported once more, after
    // failures too.
    if (sent && transfer->body)
        sent(transfer->handed);

    const HttpRequest &sentRequest = transfer->request;
    // Fractions are kept: 1500 ms gives "1.5" and 30000 ms gives "30".
    const auto seconds = [](std::chrono::milliseconds span) -> QString {
        return QString::number(std::chrono::duration<double>(span).count());
    };
    using Outcome = Transfer::Outcome;
    switch (transfer->outcome) {
    case Outcome::Answered:
        co_return std::move(transfer->answer);
    case Outcome::Cancelled:
        throw OperationCancelled();
    case Outcome::Silence:
        throw TransferFailure(QStringLiteral("Request timed out: no response from the cloud for %1 seconds")
                                  .arg(seconds(transfer->watch.silenceAllowed())));
    case Outcome::Trickle:
        throw TransferFailure(
            QStringLiteral("Request timed out: the connection to the cloud moved only %1 bytes in %2 seconds")
                .arg(QString::number(transfer->watch.trickled()), seconds(transfer->watch.trickleSpan())));
    // This case and the two size limits throw a plain KorvaneError, so a caller that retries on
    // TransferFailure does not repeat them.
    case Outcome::Unreadable:
        throw KorvaneError(transfer->body->failure());
    case Outcome::TooLarge:
        throw KorvaneError(
            QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): larger than %2 bytes")
                .arg(QString::number(transfer->answer.status), QString::number(sentRequest.answerLimit)));
    case Outcome::HeadersTooLarge:
        throw KorvaneError(
            QStringLiteral("Unexpected answer from the cloud storage: headers larger than %1 bytes")
                .arg(kHeaderLimit));
    case Outcome::Broken:
        break;
    }
    const CURLcode code = transfer->code;
    const bool brokeOff = code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
                          code == CURLE_PARTIAL_FILE;
    QString reason;
    // Only for a body cut off midway, say after 3 of 10 MB. With nothing handed over, or all of
    // it, libcurl's own message tells more, and its general text for the code stands in when the
    // buffer is empty.
    if (transfer->body && brokeOff && transfer->handed > 0 && !transfer->watch.bodyHanded())
        reason = QStringLiteral("Connection closed before the upload was complete");
    else if (transfer->error.front() != '\0')
        reason = QString::fromUtf8(transfer->error.data());
    else
        reason = QString::fromUtf8(curl_easy_strerror(code));
    // User info, query and fragment are cut, so whatever they carry stays out of the error text.
    throw TransferFailure(
        reason + QStringLiteral(", uri=") +
        sentRequest.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}
