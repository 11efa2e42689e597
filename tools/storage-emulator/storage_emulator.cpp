/*
 * Answers the object and resumable upload routes of a storage service over HTTP, keeping objects
 * as files under the data directory. A /storage/ request enters storage(), which takes at most one
 * scripted fault, reads or refuses the body, journals the request and hands it to answer(), or to
 * tusPatch() for resumable bytes. Handlers run on the HTTP library's threads and share faults,
 * journal, limits, uploads and object metadata under _mutex. _wake ends their waits when _stopping
 * is set or _resets moves on. bind() has to succeed before run(), and stop() ends both run() and
 * the waiting handlers.
 */
#include "storage_emulator.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Ends in a slash, so whatever follows it in a path is "bucket/name". kUploadPath has no slash at
// its end, because the bare path is the address that creates uploads.
const std::string kObjectPrefix = "/storage/v1/object/";
const std::string kUploadPath = "/storage/v1/upload/resumable";
// Room for the form's own lines around the file of a standard upload.
constexpr std::int64_t kEnvelopeAllowance = 64 * 1024;
// How long the real service leaves a connection hanging after a body it did not read.
constexpr int kHangMs = 61'000;
// The longest a HEAD waits for a PATCH of the same upload to finish taking its bytes.
constexpr int kHeadWaitMs = 5'000;

// Compact form without line breaks, used for the answers that are a single object.
std::string json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Takes the length from the string, so an embedded zero byte does not cut the text short. Bytes
// that are not valid UTF-8 turn into replacement characters, so this is for journal and answer
// text, not for object contents.
QString text(const std::string &value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char holds for bytes from 0x80 up where char is signed.
std::string lower(std::string value)
{
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

// Strips spaces and tabs only; a string of nothing else gives an empty one.
std::string trim(const std::string &value)
{
    const auto begin = value.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = value.find_last_not_of(" \t");
    return value.substr(begin, end - begin + 1);
}

// Parses `type; key=value; key="quoted \"value\""` the way the real service's form parser
// does: backslash escapes in quoted values are undone. Returns false when malformed.
bool parseParameters(const std::string &header, std::string &type, std::map<std::string, std::string> &params,
                     std::map<std::string, bool> &present)
{
    // Without a semicolon, at is npos: substr then takes the whole header as the type and the loop
    // is skipped. With one, each round starts with at on the semicolon before a parameter. For
    // example, form-data; name="file"; filename="a\"b.txt" gives the type form-data, name = file
    // and filename = a"b.txt.
    std::size_t at = header.find(';');
    type = lower(trim(header.substr(0, at)));
    while (at != std::string::npos && at < header.size()) {
        ++at;
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t'))
            ++at;
        const std::size_t equals = header.find('=', at);
        // With no further equals sign only blanks may follow: "text/plain; " passes, "text/plain;
        // x" is malformed.
        if (equals == std::string::npos)
            return trim(header.substr(at)).empty();
        const std::string key = lower(trim(header.substr(at, equals - at)));
        std::string value;
        at = equals + 1;
        if (at < header.size() && header[at] == '"') {
            ++at;
            bool closed = false;
            while (at < header.size()) {
                const char c = header[at++];
                // The backslash is dropped and the character after it is taken literally, so an
                // escaped quote does not end the value and a semicolon inside quotes does not
                // start a new parameter.
                if (c == '\\' && at < header.size()) {
                    value += header[at++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed)
                return false;
            // Whatever stands between the closing quote and the next semicolon is skipped. If no
            // semicolon follows, at becomes npos and the loop ends.
            at = header.find(';', at);
        } else {
            const std::size_t end = header.find(';', at);
            value = trim(header.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
        params[key] = value;
        // Kept apart from the value so that callers can tell filename="" from no filename at all;
        // parseForm relies on this to recognise the file part.
        present[key] = true;
    }
    return true;
}

// A path shorter than the prefix compares unequal, so callers may take the substring after the
// prefix once this has returned true.
bool isObjectPath(const std::string &path)
{
    return path.compare(0, kObjectPrefix.size(), kObjectPrefix) == 0;
}

// The address of one resumable upload: the creation path, '/', its id.
bool isUploadPath(const std::string &path)
{
    // The size test demands at least one character of id after the slash. The creation path with a
    // bare slash at its end is therefore not an upload; answer() treats it as a creation.
    return path.size() > kUploadPath.size() + 1 && path.compare(0, kUploadPath.size(), kUploadPath) == 0 &&
           path[kUploadPath.size()] == '/';
}

// Call only for a path that isUploadPath() accepted; for a shorter one substr would throw.
std::string uploadId(const std::string &path)
{
    return path.substr(kUploadPath.size() + 1);
}

// Inverts all bits of the last byte, so the result surely differs from what was there: 0x41
// becomes 0xBE. The size stays the same. An empty or unopenable file is left alone.
void alterLastByte(const QString &path)
{
    QFile file(path);
    char last = 0;
    // getChar moves the position past the byte, hence the second seek before writing; otherwise
    // the new byte would be appended instead of replacing the old one.
    if (file.open(QIODevice::ReadWrite) && file.size() > 0 && file.seek(file.size() - 1) &&
        file.getChar(&last) && file.seek(file.size() - 1))
        file.putChar(static_cast<char>(~last));
}

// Accepts plain decimal digits only, so an empty header, a sign or a blank is refused. Eighteen
// digits are at most 999,999,999,999,999,999, which fits in 64 bits, so stoll cannot throw on
// overflow. count is left as it was when the result is false.
bool parseCount(const std::string &value, std::int64_t &count)
{
    if (value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    count = std::stoll(value);
    return true;
}

// Upload-Metadata: comma-separated "key base64value" pairs.
std::map<std::string, std::string> parseMetadata(const std::string &header)
{
    std::map<std::string, std::string> metadata;
    std::size_t at = 0;
    // The test includes at == size, so an empty header makes one round with an empty pair, which
    // is skipped. "x YQ==, y" gives x = "a" and y = "": a key without a value is stored with an
    // empty one, and the blank after the comma is trimmed. A key given twice keeps its last value.
    while (at <= header.size()) {
        const std::size_t end = std::min(header.find(',', at), header.size());
        const std::string pair = trim(header.substr(at, end - at));
        const std::size_t space = pair.find(' ');
        const std::string key = pair.substr(0, space);
        if (!key.empty())
            metadata[key] =
                space == std::string::npos
                    ? std::string()
                    : QByteArray::fromBase64(QByteArray::fromStdString(pair.substr(space + 1))).toStdString();
        // Steps over the comma; after the last pair this goes one past the size and ends the loop.
        at = end + 1;
    }
    return metadata;
}

} // namespace

// The current limits start as copies of the configured ones, taken from _options because the
// argument has been moved from. They are separate values since the control API changes the copies,
// and a reset puts the configured ones back.
StorageEmulator::StorageEmulator(Options options)
    : _options(std::move(options)), _standardLimit(_options.standardLimit), _globalLimit(_options.globalLimit)
{
    // mkpath also succeeds when the directory is there already, so objects from an earlier run
    // stay available. Unfinished uploads live beside the bucket under the same data directory,
    // since placeObject() moves them over with rename(), which works only within one file system.
    QDir().mkpath(_options.dataDir + QLatin1Char('/') + text(_options.bucket));
    QDir().mkpath(_options.dataDir + QStringLiteral("/.uploads"));
    const QFileInfo bucketDir(_options.dataDir + QLatin1Char('/') + text(_options.bucket));
    // Read once at start, because storing files in the directory later changes its modification
    // time.
    _createdAt = bucketDir.lastModified().toUTC().toString(Qt::ISODateWithMs);
    _server.set_keep_alive_timeout(30);
    routes();
}

// Calling stop() again after an explicit one is expected here: it sets the same flag and finds
// whatever connections are left.
StorageEmulator::~StorageEmulator()
{
    stop();
}

// Returns the port really bound, or -1. The port is remembered because stop() needs it to find the
// server's connections, above all when 0 let the system choose.
int StorageEmulator::bind(int port)
{
    if (port == 0)
        _port = _server.bind_to_any_port("127.0.0.1");
    else
        _port = _server.bind_to_port("127.0.0.1", port) ? port : -1;
    return _port;
}

// Blocks until the server is stopped, so the caller gives it a thread of its own. It listens on
// the socket that bind() opened.
bool StorageEmulator::run()
{
    return _server.listen_after_bind();
}

void StorageEmulator::stop()
{
    {
        // The flag is set under the mutex so that a thread which has just tested its wait
        // condition, but does not sleep yet, cannot miss the notification that follows.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _server.stop();
    // Idle keep-alive connections would hold their threads for the whole keep-alive time.
    if (_port > 0)
        forEachConnection(_port, -1, [](int fd) { shutdown(fd, SHUT_RDWR); });
}

void StorageEmulator::routes()
{
    using httplib::ContentReader;
    using httplib::Request;
    using httplib::Response;

    // Control API: only ever reachable from this machine.
    const auto local = [](const Request &request, Response &response) {
        if (request.remote_addr == "127.0.0.1")
            return true;
        response.status = 403;
        return false;
    };
    // Queues one fault. Fields left out read as zero, false or empty, which means "not used". An
    // empty object therefore describes a fault that matches the next storage request and does
    // nothing to it. Control requests do not pass through storage(), so they neither use up faults
    // nor show in the journal.
    _server.Post("/__control/fault", [this, local](const Request &request, Response &response) {
        if (!local(request, response))
            return;
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
        if (!document.isObject()) {
            response.status = 400;
            response.set_content("expected a JSON object", "text/plain");
            return;
        }
        const QJsonObject description = document.object();
        Fault fault;
        // Upper case, because takeFault() compares it exactly with the request's method.
        fault.method = description.value(QLatin1String("method")).toString().toUpper().toStdString();
        fault.pathPrefix = description.value(QLatin1String("path_prefix")).toString().toStdString();
        fault.status = description.value(QLatin1String("status")).toInt();
        fault.body = description.value(QLatin1String("body")).toString().toStdString();
        fault.contentType = description.value(QLatin1String("content_type")).toString().toStdString();
        const QJsonObject headers = description.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            fault.headers[it.key().toStdString()] = it.value().toString().toStdString();
        fault.stallMs = description.value(QLatin1String("stall_ms")).toInt();
        fault.drop = description.value(QLatin1String("drop")).toBool();
        fault.dropAfterBytes = description.value(QLatin1String("drop_after_bytes")).toInteger();
        fault.stallAfterBytes = description.value(QLatin1String("stall_after_bytes")).toInteger();
        fault.readRate = description.value(QLatin1String("read_rate")).toInteger();
        fault.storeShortBy = description.value(QLatin1String("store_short_by")).toInteger();
        fault.alterTail = description.value(QLatin1String("alter_tail")).toBool();
        // Defaults to one request. takeFault() counts positive values down and leaves zero and
        // negative ones in place.
        fault.times = description.value(QLatin1String("times")).toInt(1);
        fault.chunkDelayUs = description.value(QLatin1String("chunk_delay_us")).toInt();
        fault.slowBytes = description.value(QLatin1String("slow_bytes")).toInteger();
        fault.trickleBytes = description.value(QLatin1String("trickle_bytes")).toInt();
        fault.trickleMs = description.value(QLatin1String("trickle_ms")).toInt();
        std::lock_guard lock(_mutex);
        // Order matters: takeFault() uses the first match, so faults for the same path are served
        // in the order they were posted.
        _faults.push_back(std::move(fault));
        response.set_content("{}", "application/json");
    });
    _server.Post("/__control/limits", [this, local](const Request &request, Response &response) {
        if (!local(request, response))
            return;
        // Each limit changes only if its key is present. A body that is not a JSON object reads as
        // an empty one, which changes nothing and is still answered with {}. Requests already past
        // their snapshot in storage() keep the old standard limit while they read their body.
        const QJsonObject limits = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        std::lock_guard lock(_mutex);
        if (limits.contains(QLatin1String("standard")))
            _standardLimit = limits.value(QLatin1String("standard")).toInteger();
        if (limits.contains(QLatin1String("global")))
            _globalLimit = limits.value(QLatin1String("global")).toInteger();
        response.set_content("{}", "application/json");
    });
    _server.Get("/__control/requests", [this, local](const Request &request, Response &response) {
        if (!local(request, response))
            return;
        std::lock_guard lock(_mutex);
        response.set_content(QJsonDocument(_journal).toJson(QJsonDocument::Compact).toStdString(),
                             "application/json");
    });
    // Clears faults and journal and restores the limits; stored objects and open uploads stay.
    // Raising _resets does two jobs: it ends waits in progress, and it keeps requests that began
    // earlier out of the new journal.
    _server.Post("/__control/reset", [this, local](const Request &request, Response &response) {
        if (!local(request, response))
            return;
        {
            std::lock_guard lock(_mutex);
            _faults.clear();
            _journal = QJsonArray();
            _standardLimit = _options.standardLimit;
            _globalLimit = _options.globalLimit;
            ++_resets;
        }
        // Waiting handlers test _resets under the mutex, so the notification has to follow the
        // change; sent after the unlock, it lets them take the mutex at once.
        _wake.notify_all();
        response.set_content("{}", "application/json");
    });

    // The null reader tells storage() that there is no body to read, which also skips the checks
    // that come before a body.
    const auto plain = [this](const Request &request, Response &response) {
        storage(request, response, nullptr);
    };
    const auto withBody = [this](const Request &request, Response &response, const ContentReader &reader) {
        storage(request, response, &reader);
    };
    // GET also serves HEAD.
    _server.Get("/storage/.*", plain);
    _server.Post("/storage/.*", withBody);
    _server.Put("/storage/.*", withBody);
    _server.Patch("/storage/.*", withBody);
    _server.Delete("/storage/.*", withBody);
    // Requests without a body do not reach the body-reading handlers.
    _server.Post("/storage/.*", plain);
    _server.Put("/storage/.*", plain);
    _server.Patch("/storage/.*", plain);
    _server.Delete("/storage/.*", plain);
}

// One request's line in the journal. record() may run several times as more becomes known: the
// first call appends the entry and remembers its index, later ones replace it in place. finish()
// adds the status at the end. Both take the mutex themselves. The references must outlive the
// exchange, which lives on the handler's stack.
struct StorageEmulator::Exchange {
    StorageEmulator &emulator;
    const httplib::Request &request;
    std::uint64_t generation = 0;
    QJsonObject entry;
    qsizetype index = -1;
    std::int64_t bodySize = 0; // bytes of the body read, also when they were not kept
    bool dropped = false;

    // Journals the request as read so far. A dropped one is journaled before the drop, so
    // that the client, which hears of the drop at once, finds it in the journal.
    void record(const std::string &body)
    {
        entry.insert(QLatin1String("method"), text(request.method));
        entry.insert(QLatin1String("path"), text(request.path));
        entry.insert(QLatin1String("target"), text(request.target));
        QJsonObject headers;
        for (const auto &[name, value] : request.headers) {
            const std::string key = lower(name);
            // The library adds the peer's address as pseudo-headers.
            if (key != "remote_addr" && key != "remote_port" && key != "local_addr" && key != "local_port")
                headers.insert(text(key), text(value));
        }
        entry.insert(QLatin1String("headers"), headers);
        // Two ways of counting meet here: storage() passes the body it collected and leaves
        // bodySize at 0, tusPatch() passes an empty body and counts in bodySize. The larger of the
        // two is the real count.
        entry.insert(QLatin1String("body_size"), static_cast<qint64>(std::max<std::int64_t>(
                                                     bodySize, static_cast<std::int64_t>(body.size()))));
        std::vector<Part> parts;
        // A dropped request may hold only part of its form, so it is not parsed. A body that is no
        // well-formed form simply gets no "multipart" member.
        if (!dropped && parseForm(request, body, parts)) {
            QJsonArray form;
            for (const Part &part : parts) {
                QJsonObject item;
                item.insert(QLatin1String("disposition"), text(part.disposition));
                if (part.hasName)
                    item.insert(QLatin1String("name"), text(part.name));
                if (part.hasFilename)
                    item.insert(QLatin1String("filename"), text(part.filename));
                const auto type = part.headers.find("content-type");
                if (type != part.headers.end())
                    item.insert(QLatin1String("content_type"), text(type->second));
                item.insert(QLatin1String("size"), static_cast<qint64>(part.content.size()));
                // Small form fields are journaled with their value, files with their size only, so
                // that large uploads do not pile up in the journal.
                if (!part.hasFilename && part.content.size() <= 4096)
                    item.insert(QLatin1String("value"), text(part.content));
                form.append(item);
            }
            entry.insert(QLatin1String("multipart"), form);
        }
        entry.insert(QLatin1String("dropped"), dropped);
        // A request that began before a reset belongs to the journal that reset forgot.
        std::lock_guard lock(emulator._mutex);
        // For instance, a request that began at count 3 and ends after a reset made it 4 would
        // otherwise appear in a journal that was just emptied, or replace a newer request's entry
        // at the same index.
        if (generation != emulator._resets)
            return;
        if (index < 0) {
            index = emulator._journal.size();
            emulator._journal.append(entry);
        } else {
            emulator._journal.replace(index, entry);
        }
    }

    void finish(int status)
    {
        // The journal only grows until a reset, which forgets this entry too.
        std::lock_guard lock(emulator._mutex);
        // Index is below zero when nothing was recorded, and a changed count means that the index
        // no longer points at this entry.
        if (emulator._resets == generation && index >= 0) {
            entry.insert(QLatin1String("status"), status);
            emulator._journal.replace(index, entry);
        }
    }
};

// Runs a storage request in a fixed order: take a fault, note the reset count, drop at once if
// told to, pass a PATCH to tusPatch(), refuse what can be refused by headers alone, read the body,
// journal it, then stall and answer. Journaling comes before the answer, so a client that has its
// answer finds the request listed.
void StorageEmulator::storage(const httplib::Request &request, httplib::Response &response,
                              const httplib::ContentReader *reader)
{
    Fault fault;
    const bool faulty = takeFault(request, fault);
    Exchange exchange{*this, request, 0, {}, -1, 0, false};
    std::int64_t standardLimit = 0;
    {
        // The reset count and the limit are read under one lock, so both belong to the same side
        // of a reset. A standard upload is bounded by the smaller limit: with 50 MiB standard and
        // 10 MiB global, 10 MiB counts.
        std::lock_guard lock(_mutex);
        exchange.generation = _resets;
        standardLimit = std::min(_standardLimit, _globalLimit);
    }

    std::string body;
    // Records first and breaks the connection second. The dropped flag makes the code after the
    // reader return without an answer.
    const auto drop = [&] {
        exchange.dropped = true;
        exchange.record(body);
        dropConnection(request);
    };

    if (faulty && fault.drop && fault.dropAfterBytes <= 0) {
        drop();
        return;
    }
    // A fault with a status replaces the whole answer. The request then skips the checks and the
    // upload logic, and nothing is stored, but its body is still read and journaled.
    const bool scripted = faulty && fault.status > 0;
    const bool upload = isObjectPath(request.path) && (request.method == "POST" || request.method == "PUT");
    // Resumable bytes go straight to a file instead of being collected in memory, so they part
    // from the common path before the body is read.
    if (reader && !scripted && request.method == "PATCH" && isUploadPath(request.path)) {
        tusPatch(request, response, *reader, faulty ? &fault : nullptr, exchange);
        exchange.finish(response.status);
        return;
    }
    if (reader && !scripted && upload && refuseBeforeBody(request, response)) {
        exchange.record(body);
        answerAndHang(request, response);
        exchange.finish(response.status);
        return;
    }

    bool tooLarge = false;
    bool complete = true;
    // The whole body is held in memory until it is answered; the limit test in the receiver is
    // what bounds this for object uploads.
    if (reader) {
        if (faulty && (fault.chunkDelayUs > 0 || fault.readRate > 0))
            narrowReceiveBuffer(request);
        // The library would parse a form itself and keep only part of what was sent; the
        // journal wants the bytes as they came, so the form is read as a plain body here.
        auto &raw = const_cast<httplib::Request &>(request);
        const auto contentType = raw.headers.find("Content-Type");
        std::string formType;
        if (contentType != raw.headers.end()) {
            formType = contentType->second;
            contentType->second = "application/octet-stream";
        }
        // pace() measures from here, so the rate covers the body alone and not the checks before
        // it.
        const auto started = std::chrono::steady_clock::now();
        complete = (*reader)([&](const char *data, std::size_t length) {
            body.append(data, length);
            const auto size = static_cast<std::int64_t>(body.size());
            // A slow reader: the client's upload keeps moving, but only just.
            if (faulty && fault.chunkDelayUs > 0 && (fault.slowBytes <= 0 || size < fault.slowBytes))
                std::this_thread::sleep_for(std::chrono::microseconds(fault.chunkDelayUs));
            if (faulty && fault.readRate > 0 && !pace(started, size, fault.readRate, exchange.generation)) {
                drop();
                return false;
            }
            // Tested per piece received, so the drop comes with the first piece that reaches the
            // count and somewhat more may have been read than the fault asked for.
            if (faulty && fault.drop && size >= fault.dropAfterBytes) {
                drop();
                return false;
            }
            // Silence first, then a broken connection. With stall_after_bytes unset, the stall
            // waits until the body is complete and comes before the answer instead.
            if (faulty && fault.stallMs > 0 && fault.stallAfterBytes > 0 && size >= fault.stallAfterBytes) {
                stall(fault.stallMs);
                drop();
                return false;
            }
            // The service reads a standard upload only up to its limit, then refuses it.
            if (upload && !scripted && size > standardLimit + kEnvelopeAllowance) {
                // Set apart from other failures because returning false also makes the reader
                // report an incomplete body, which would otherwise look like a client that went
                // away. With a 50 MiB limit the cut comes above 52,428,800 + 65,536 = 52,494,336
                // bytes. store() applies the exact limit to the file's own bytes.
                tooLarge = true;
                return false;
            }
            return true;
        });
        // The true type, with its boundary, has to be back before record() and store() call
        // parseForm(), which reads it from the request.
        if (contentType != raw.headers.end())
            contentType->second = formType;
    }
    // Whoever set the flag has journaled the request and broken the connection, so there is nobody
    // to answer.
    if (exchange.dropped)
        return;
    if (!complete && !tooLarge) {
        // The client went away part way; nothing of it is stored or answered.
        exchange.dropped = true;
        exchange.record(body);
        return;
    }
    exchange.record(body);

    if (tooLarge) {
        storageError(response, "413", "Payload too large", "The object exceeded the maximum allowed size");
        answerAndHang(request, response);
    } else {
        if (faulty && fault.stallMs > 0 && fault.stallAfterBytes <= 0)
            stall(fault.stallMs);
        if (scripted) {
            response.status = fault.status;
            for (const auto &[name, value] : fault.headers)
                response.set_header(name.c_str(), value);
            // Without a given type, a body that starts with a brace or a bracket is sent as JSON
            // and any other as plain text.
            std::string type = fault.contentType;
            if (type.empty() && !fault.body.empty())
                type = (fault.body.front() == '{' || fault.body.front() == '[') ? "application/json"
                                                                                : "text/plain";
            // The provider runs after this function has returned, so it shares ownership of the
            // text instead of referring to the local fault. The first piece goes out at once and a
            // pause comes before each later one: 10 bytes in pieces of 4 are sent as 4, 4 and 2
            // with two pauses. A reset cuts short the pause in progress.
            if (fault.trickleBytes > 0 && !fault.body.empty()) {
                // The answer comes in small pieces with pauses: slow, but never silent for long.
                const auto answerBody = std::make_shared<std::string>(fault.body);
                const auto piece = static_cast<std::size_t>(fault.trickleBytes);
                const int pause = fault.trickleMs;
                response.set_content_provider(answerBody->size(), type.c_str(),
                                              [this, answerBody, piece, pause](
                                                  std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                                  if (offset > 0)
                                                      stall(pause);
                                                  const std::size_t count =
                                                      std::min(piece, answerBody->size() - offset);
                                                  return sink.write(answerBody->data() + offset, count);
                                              });
            } else if (!fault.body.empty()) {
                response.set_content(fault.body, type.c_str());
            }
        } else {
            answer(request, response, body, faulty ? &fault : nullptr);
        }
    }
    exchange.finish(response.status);
}

// Judges an object upload by its request line and headers. True means that the refusal is already
// in the response and the body must stay unread; false means go on and read. The checks for
// bucket, name and duplicate come again in objectRequest() and store(), because another request
// may write the same name while this body is still arriving.
bool StorageEmulator::refuseBeforeBody(const httplib::Request &request, httplib::Response &response)
{
    if (!authorized(request, response))
        return true;
    const std::string rest = request.path.substr(kObjectPrefix.size());
    const std::size_t slash = rest.find('/');
    const std::string bucket = rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (bucket == "list")
        return false; // the listing is refused after its body is read
    if (bucket != _options.bucket) {
        storageError(response, "404", "Bucket not found", "Bucket not found");
        return true;
    }
    if (!validObjectName(name)) {
        storageError(response, "400", "InvalidKey", "Invalid key: " + name);
        return true;
    }
    // Row-level security is asked before the body is read, and before the duplicate check.
    if (!writable(name)) {
        storageError(response, "403", "Unauthorized", "new row violates row-level security policy");
        return true;
    }
    // The duplicate check runs before the body is read.
    std::lock_guard lock(_mutex);
    // PUT is meant to replace, so only a POST without x-upsert can be a duplicate.
    if (request.method == "POST" && request.get_header_value("x-upsert") != "true" &&
        QFileInfo::exists(objectFile(name))) {
        storageError(response, "409", "Duplicate", "The resource already exists");
        return true;
    }
    return false;
}

void StorageEmulator::answerAndHang(const httplib::Request &request, httplib::Response &response)
{
    // The answer goes out whole at once; then the connection stays open and nothing more on it
    // is answered, like the real service after it refused a body it did not read.
    const auto body = std::make_shared<std::string>(std::move(response.body));
    // The text moves into a shared string because the provider below is called after this function
    // has returned; the ports are copied for the same reason. The status set by the refusal stays
    // as it is.
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    // Setting the provider adds the content type again, and the response keeps headers in a
    // multimap, so without the erase the old entry could be sent beside the new one.
    response.headers.erase("Content-Type");
    const int localPort = request.local_port;
    const int remotePort = request.remote_port;
    response.set_content_provider(
        body->size(), type.c_str(),
        [this, body, localPort, remotePort](std::size_t, std::size_t, httplib::DataSink &sink) {
            sink.write(body->data(), body->size());
            hangUntilClosed(localPort, remotePort);
            // False tells the library that sending failed, so it gives the connection up instead
            // of waiting on it for another request.
            return false;
        });
}

// Occupies the calling server thread for as long as it waits, which is why each way out matters
// here.
void StorageEmulator::hangUntilClosed(int localPort, int remotePort)
{
    // Until a reset, a stop or about a minute; a client that closes its end lets the thread go
    // sooner (what it sent meanwhile is taken and dropped, never answered), so that clients
    // which do the right thing do not use up the server's threads.
    int fd = -1;
    forEachConnection(localPort, remotePort, [&fd](int found) { fd = found; });
    std::uint64_t resets = 0;
    {
        std::lock_guard lock(_mutex);
        resets = _resets;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    std::vector<char> scratch(64 * 1024);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::unique_lock lock(_mutex);
            // The connection was not found among the open descriptors, so there is nothing to
            // watch; the wait then lasts the full time unless a reset or a stop ends it.
            if (fd < 0) {
                _wake.wait_until(lock, until, [&] { return _stopping || _resets != resets; });
                return;
            }
            if (_stopping || _resets != resets)
                return;
        }
        // Polls in slices of 100 ms with the mutex released, so a reset or stop is noticed within
        // about that time although poll() itself does not hear _wake.
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, 100) <= 0)
            continue;
        // Reading takes the client's remaining bytes out of the way, without which its closing
        // could not be seen behind them. Zero bytes means that it closed its end; the errors named
        // here only mean "nothing right now", and others count as closed.
        const ssize_t got = recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
    }
}

// Holds a reader to rate bytes per second by sleeping until the moment at which total bytes are
// due. 300,000 bytes at 100,000 per second are due 3 s after start, so time already lost elsewhere
// shortens the sleep. Returns true to go on, false when a stop or reset ended the wait. The rate
// must be above zero; callers test it.
bool StorageEmulator::pace(std::chrono::steady_clock::time_point start, std::int64_t total, std::int64_t rate,
                           std::uint64_t generation)
{
    const auto due = start + std::chrono::microseconds(total * 1'000'000 / rate);
    std::unique_lock lock(_mutex);
    // wait_until returns the condition's value: false after a plain timeout, hence the negation.
    return !_wake.wait_until(lock, due, [&] { return _stopping || _resets != generation; });
}

// Chooses the route for requests whose body, if there was one, has been read. Authorization comes
// first, so even an unknown route is refused for a missing key before it is reported as not found.
// The order of the tests matters where one path pattern includes another.
void StorageEmulator::answer(const httplib::Request &request, httplib::Response &response,
                             const std::string &body, const Fault *fault)
{
    if (!authorized(request, response))
        return;
    if (request.path == "/storage/v1/bucket" && request.method == "GET") {
        QJsonObject bucket;
        bucket.insert(QLatin1String("id"), text(_options.bucket));
        bucket.insert(QLatin1String("name"), text(_options.bucket));
        bucket.insert(QLatin1String("owner"), QString());
        bucket.insert(QLatin1String("public"), false);
        bucket.insert(QLatin1String("type"), QStringLiteral("STANDARD"));
        bucket.insert(QLatin1String("file_size_limit"), QJsonValue::Null);
        bucket.insert(QLatin1String("allowed_mime_types"), QJsonValue::Null);
        bucket.insert(QLatin1String("created_at"), _createdAt);
        bucket.insert(QLatin1String("updated_at"), _createdAt);
        response.status = 200;
        response.set_content(QJsonDocument(QJsonArray{bucket}).toJson(QJsonDocument::Compact).toStdString(),
                             "application/json; charset=utf-8");
        return;
    }
    // Both spellings of the creation path are accepted. The one with a slash at its end has no id,
    // so isUploadPath() would not take it.
    if ((request.path == kUploadPath || request.path == kUploadPath + "/") && request.method == "POST") {
        tusCreate(request, response);
        return;
    }
    if (isUploadPath(request.path) && request.method == "HEAD") {
        tusHead(request, response);
        return;
    }
    // A set-up project revokes the search functions from anonymous callers: no listing.
    if (request.path.compare(0, kObjectPrefix.size() + 5, kObjectPrefix + "list/") == 0 &&
        request.method == "POST") {
        // This branch has to stand before the object branch, because such a path also begins with
        // the object prefix and "list" would there be taken for a bucket.
        storageError(response, "403", "Unauthorized", "permission denied for function search");
        return;
    }
    if (isObjectPath(request.path)) {
        objectRequest(request, response, body, fault);
        return;
    }
    // Unlike storageError(), this answer carries 404 both as the HTTP status and, as a number, in
    // the body.
    QJsonObject notFound;
    notFound.insert(QLatin1String("statusCode"), 404);
    notFound.insert(QLatin1String("error"), QStringLiteral("Not Found"));
    notFound.insert(QLatin1String("message"),
                    QStringLiteral("Route %1:%2 not found").arg(text(request.method), text(request.path)));
    response.status = 404;
    response.set_content(json(notFound), "application/json; charset=utf-8");
}

// Fills in the refusal itself, so a caller only returns on false. A missing apikey gives a true
// 401; the other refusals go through storageError() and arrive as HTTP 400 with their code in the
// body.
bool StorageEmulator::authorized(const httplib::Request &request, httplib::Response &response) const
{
    // The gateway wants an API key of some kind; the service checks the bearer token.
    if (!request.has_header("apikey")) {
        response.status = 401;
        response.set_content(R"({"message":"No API key found in request"})",
                             "application/json; charset=utf-8");
        return false;
    }
    if (!request.has_header("Authorization")) {
        storageError(response, "400", "Error", "headers must have required property 'authorization'");
        return false;
    }
    const std::string authorization = request.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    // The substring is taken only after the prefix matched, so a header shorter than "Bearer "
    // cannot make substr throw. Scheme and key are compared exactly, including upper and lower
    // case.
    const bool bearerMatches = authorization.compare(0, bearer.size(), bearer) == 0 &&
                               authorization.substr(bearer.size()) == _options.anonKey;
    if (!bearerMatches || request.get_header_value("apikey") != _options.anonKey) {
        storageError(response, "403", "Unauthorized", "signature verification failed");
        return false;
    }
    return true;
}

// Splits "bucket/name" at the first slash, so a name may contain slashes itself. Without any slash
// the name is empty, which validObjectName() refuses.
void StorageEmulator::objectRequest(const httplib::Request &request, httplib::Response &response,
                                    const std::string &body, const Fault *fault)
{
    const std::string rest = request.path.substr(kObjectPrefix.size());
    const std::size_t slash = rest.find('/');
    const std::string bucket = rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (bucket != _options.bucket) {
        storageError(response, "404", "Bucket not found", "Bucket not found");
        return;
    }
    if (!validObjectName(name)) {
        storageError(response, "400", "InvalidKey", "Invalid key: " + name);
        return;
    }

    if (request.method == "POST" || request.method == "PUT") {
        store(request, response, body, name, fault);
        return;
    }

    // Taken only for reading and deleting: store() locks for itself, and the mutex is held here
    // until the headers are settled, so size, times and metadata describe the same version of the
    // object.
    std::lock_guard lock(_mutex);
    const QString path = objectFile(name);
    const QFileInfo info(path);
    if (request.method == "DELETE") {
        // A set-up project gives the anonymous key no delete policy.
        if (info.isFile())
            storageError(response, "403", "Unauthorized", "Access denied");
        else
            storageError(response, "404", "not_found", "Object not found");
        return;
    }
    if (!info.isFile()) {
        if (request.method == "HEAD")
            response.status = 400; // the real service answers a missing object's HEAD bare
        else
            storageError(response, "404", "not_found", "Object not found");
        return;
    }
    // Type and cache control are kept in memory only. An object left on disk by an earlier run has
    // no entry and is served with the defaults.
    const auto known = _objects.find(name);
    const std::string type = known != _objects.end() && !known->second.contentType.empty()
                                 ? known->second.contentType
                                 : "application/octet-stream";
    const std::string cacheControl =
        known != _objects.end() && !known->second.cacheControl.empty() ? known->second.cacheControl : "3600";
    const auto size = static_cast<std::size_t>(info.size());
    // The library sends the part a Range header asks for; the status says it is a part.
    response.status = request.method == "GET" && !request.ranges.empty() ? 206 : 200;
    response.set_header("Cache-Control", "max-age=" + cacheControl);
    response.set_header("Last-Modified", info.lastModified().toUTC().toString(Qt::RFC2822Date).toStdString());
    // Built from size and modification time: 5 bytes written at millisecond 1000 give "5-1000",
    // quotes included. No content is read for it.
    response.set_header("ETag", "\"" + std::to_string(size) + "-" +
                                    std::to_string(info.lastModified().toMSecsSinceEpoch()) + "\"");
    // There is nothing to stream for an empty object, so it gets fixed empty content instead of a
    // provider.
    if (size == 0) {
        response.set_content(std::string(), type.c_str());
        return;
    }
    // Read as it is sent; HEAD sends the headers only, and the length still tells the size.
    const auto file = std::make_shared<QFile>(path);
    // Opened while the mutex is held, though read after it is released. Writers put a new file in
    // place by renaming, so a download under way keeps reading the old contents, which match the
    // length already announced.
    if (!file->open(QIODevice::ReadOnly)) {
        storageError(response, "500", "Internal", "Cannot read the object");
        return;
    }
    // The library calls this again with growing offsets until the length is served. The shared
    // pointer keeps the file open until the provider is discarded.
    response.set_content_provider(
        size, type.c_str(), [file](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            // At most 1 MiB per call, so a large object is not loaded into memory at once. The
            // seek is needed because a range request does not start at offset 0.
            QByteArray piece(static_cast<qsizetype>(std::min<std::size_t>(length, std::size_t(1) << 20)),
                             Qt::Uninitialized);
            if (!file->seek(static_cast<qint64>(offset)))
                return false;
            const qint64 got = file->read(piece.data(), piece.size());
            // Nothing read, as at an unexpected end of the file, counts as a failure; otherwise
            // the library would ask for the same offset again.
            return got > 0 && sink.write(piece.constData(), static_cast<std::size_t>(got));
        });
}

// Writes one standard upload. The object's bytes are either the raw body, with type and cache
// control from the request's headers, or the file part of a form, with the values found in the
// form. Everything from the limit check to the metadata runs under one lock, so two uploads of one
// name cannot both pass the duplicate check.
void StorageEmulator::store(const httplib::Request &request, httplib::Response &response,
                            const std::string &body, const std::string &name, const Fault *fault)
{
    std::string content = body;
    std::string type = request.get_header_value("Content-Type");
    std::string cacheControl = request.get_header_value("cache-control");
    if (request.is_multipart_form_data()) {
        std::vector<Part> parts;
        if (!parseForm(request, body, parts)) {
            storageError(response, "400", "Error", "Malformed multipart form");
            return;
        }
        // The first part that carries a filename, even an empty one, is the file; its field name
        // does not matter.
        const auto file =
            std::find_if(parts.begin(), parts.end(), [](const Part &part) { return part.hasFilename; });
        if (file == parts.end()) {
            storageError(response, "400", "Error", "No file was found in the form");
            return;
        }
        content = file->content;
        const auto partType = file->headers.find("content-type");
        // A file part without a type of its own counts as text/plain. A cacheControl field in the
        // form takes precedence over the header, and the last such field wins.
        type = partType != file->headers.end() ? partType->second : "text/plain";
        for (const Part &part : parts)
            if (!part.hasFilename && part.name == "cacheControl")
                cacheControl = part.content;
    }

    std::lock_guard lock(_mutex);
    // The file size limit bounds standard uploads too.
    if (static_cast<std::int64_t>(content.size()) > std::min(_standardLimit, _globalLimit)) {
        storageError(response, "413", "Payload too large", "The object exceeded the maximum allowed size");
        return;
    }
    const QString path = objectFile(name);
    const bool upsert = request.get_header_value("x-upsert") == "true";
    // Looked up again under the lock that also covers the write, because the earlier check
    // released its lock before the body was read.
    if (request.method == "POST" && !upsert && QFileInfo::exists(path)) {
        storageError(response, "409", "Duplicate", "The resource already exists");
        return;
    }
    // Damages the object on purpose while the answer stays a normal 200, so that only reading it
    // back shows the difference. The amount is capped at the content's size: 3 bytes shortened by
    // 10 leave 0.
    if (fault && fault->storeShortBy > 0)
        content.resize(content.size() -
                       std::min(content.size(), static_cast<std::size_t>(fault->storeShortBy)));
    // Comes after the cut, so it changes the last byte that is really stored.
    if (fault && fault->alterTail && !content.empty())
        content.back() = static_cast<char>(~content.back());
    // Writes to a temporary file and replaces the object on commit, so a failed write leaves the
    // old object as it was and readers do not meet a half-written one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.commit()) {
        storageError(response, "500", "Internal",
                     "Cannot store the object: " + file.errorString().toStdString());
        return;
    }
    // Only after the commit, so the metadata does not describe contents that were not stored.
    _objects[name] = Object{type, cacheControl};
    QJsonObject stored;
    stored.insert(QLatin1String("Key"), text(_options.bucket + "/" + name));
    stored.insert(QLatin1String("Id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    response.status = 200;
    response.set_content(json(stored), "application/json; charset=utf-8");
}

void StorageEmulator::tusError(httplib::Response &response, int status, const std::string &message)
{
    // The resumable routes answer with their real status and the message as plain text, and
    // the service closes the connection after any refusal.
    response.status = status;
    response.set_header("Tus-Resumable", "1.0.0");
    response.set_header("Connection", "close");
    response.set_content(message, "text/plain; charset=utf-8");
}

// Opens a resumable upload: checks the headers, then, under the mutex, limit, name rule and
// duplicate, and registers an empty part file under a new id. The caller has already checked the
// authorization. Only the global limit applies here, since the standard one is for uploads in a
// single request.
void StorageEmulator::tusCreate(const httplib::Request &request, httplib::Response &response)
{
    if (request.get_header_value("Tus-Resumable") != "1.0.0") {
        tusError(response, 412, "Unsupported version\n");
        return;
    }
    std::int64_t length = 0;
    // A missing header reads as an empty string, which parseCount() refuses, so absent and
    // malformed lengths get the same answer.
    if (!parseCount(request.get_header_value("Upload-Length"), length)) {
        tusError(response, 400, "Upload-Length or Upload-Defer-Length header required\n");
        return;
    }
    const std::map<std::string, std::string> metadata =
        parseMetadata(request.get_header_value("Upload-Metadata"));
    const auto bucket = metadata.find("bucketName");
    const auto name = metadata.find("objectName");
    if (bucket == metadata.end() || name == metadata.end()) {
        tusError(response, 400, "Metadata required");
        return;
    }
    if (bucket->second != _options.bucket) {
        tusError(response, 404, "Bucket not found");
        return;
    }
    if (!validObjectName(name->second)) {
        tusError(response, 400, "Invalid key: " + name->second);
        return;
    }
    const bool upsert = request.get_header_value("x-upsert") == "true";
    // Held to the end of the function: the checks and the new entry in _uploads have to be one
    // step, and finishUpload() expects the mutex to be held.
    std::lock_guard lock(_mutex);
    if (length > _globalLimit) {
        tusError(response, 413, "Maximum size exceeded\n");
        return;
    }
    if (!writable(name->second)) {
        tusError(response, 403, "new row violates row-level security policy");
        return;
    }
    if (!upsert && QFileInfo::exists(objectFile(name->second))) {
        tusError(response, 409, "The resource already exists");
        return;
    }
    // The id is the base64url form of "bucket/name/uuid" without padding. The random part gives
    // two creations for the same name separate ids and part files.
    const QByteArray version = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    const std::string id = QByteArray::fromStdString(_options.bucket + "/" + name->second + "/")
                               .append(version)
                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                               .toStdString();
    // Creates the file at once, so that an upload of length 0, which gets no bytes, still has a
    // file to rename into place.
    QFile part(uploadFile(id));
    if (!part.open(QIODevice::WriteOnly)) {
        tusError(response, 500, "Cannot create the upload");
        return;
    }
    part.close();
    Upload upload;
    upload.name = name->second;
    upload.length = length;
    upload.upsert = upsert;
    const auto type = metadata.find("contentType");
    // Type and cache control are kept with the upload until it is complete; only then do they
    // reach _objects.
    upload.contentType = type != metadata.end() ? type->second : "application/octet-stream";
    const auto cache = metadata.find("cacheControl");
    upload.cacheControl = cache != metadata.end() ? cache->second : std::string();
    _uploads[id] = upload;
    // An absolute address that already carries the gateway's prefix, as the service gives it.
    response.status = 201;
    response.set_header("Tus-Resumable", "1.0.0");
    // Uses the Host header, so the client gets back the address by which it reached the server.
    response.set_header("Location", "http://" + request.get_header_value("Host") + kUploadPath + "/" + id);
    // An empty upload is complete as soon as it exists and needs no PATCH. If it cannot be
    // finished, finishUpload() has replaced the 201 with its refusal.
    if (length == 0 && !finishUpload(id, _uploads[id], response, nullptr))
        return;
}

// Tells a client where to resume. The answer comes from the offset in memory, not from the part
// file's size.
void StorageEmulator::tusHead(const httplib::Request &request, httplib::Response &response)
{
    std::unique_lock lock(_mutex);
    const auto upload = _uploads.find(uploadId(request.path));
    // The service locks the upload for each request: a HEAD waits for a PATCH that is still
    // taking bytes (a client asks after its connection broke, and the end of it may still be
    // on its way in), and tells the offset that PATCH leaves.
    const std::uint64_t resets = _resets;
    // Waits at most 5 s and then reports the offset as it stands, even if a PATCH is still
    // receiving. wait_for releases the mutex meanwhile, which the PATCH needs in order to store
    // its offset.
    if (upload != _uploads.end())
        _wake.wait_for(lock, std::chrono::milliseconds(kHeadWaitMs),
                       [&] { return !upload->second.receiving || _stopping || _resets != resets; });
    if (upload == _uploads.end()) {
        response.status = 404;
        response.set_header("Tus-Resumable", "1.0.0");
        return;
    }
    response.status = 200;
    response.set_header("Tus-Resumable", "1.0.0");
    response.set_header("Cache-Control", "no-store");
    // After completion the entry is still in _uploads, so this then tells an offset equal to the
    // length, and a client whose last answer was lost learns that its bytes all arrived.
    response.set_header("Upload-Offset", std::to_string(upload->second.offset));
    response.set_header("Upload-Length", std::to_string(upload->second.length));
}

// Appends one request's bytes to an upload. It checks everything it can before reading, streams
// the body into the part file without holding the mutex, stores the new offset even if the
// connection breaks, and completes the object when the offset reaches the length. Since the mutex
// is released in between, the upload is looked up anew each time it is taken.
void StorageEmulator::tusPatch(const httplib::Request &request, httplib::Response &response,
                               const httplib::ContentReader &reader, const Fault *fault, Exchange &exchange)
{
    const std::string id = uploadId(request.path);
    std::int64_t offset = 0;
    std::int64_t length = 0;
    const auto refuse = [&](int status, const std::string &message) {
        exchange.record({});
        tusError(response, status, message);
    };
    // Checked here because a PATCH does not pass through answer(), where the other routes are
    // authorized.
    if (!authorized(request, response)) {
        exchange.record({});
        response.set_header("Connection", "close");
        return;
    }
    {
        std::lock_guard lock(_mutex);
        const auto upload = _uploads.find(id);
        if (upload == _uploads.end()) {
            refuse(404, "The file for this url was not found\n");
            return;
        }
        // Copies taken at the start. The positions below are worked out from this offset plus the
        // bytes read, not from the shared entry.
        offset = upload->second.offset;
        length = upload->second.length;
    }
    std::int64_t claimed = 0;
    std::int64_t declared = 0;
    if (request.get_header_value("Tus-Resumable") != "1.0.0") {
        refuse(412, "Unsupported version\n");
        return;
    }
    if (request.get_header_value("Content-Type") != "application/offset+octet-stream") {
        refuse(415, "Invalid or missing content-type header\n");
        return;
    }
    // Every PATCH is asked, before any byte is read, whether it may write the object: with its
    // own x-upsert, whatever the create said.
    bool refusedName = false;
    bool duplicate = false;
    {
        std::lock_guard lock(_mutex);
        const auto upload = _uploads.find(id);
        const std::string name = upload != _uploads.end() ? upload->second.name : std::string();
        refusedName = !writable(name);
        // Uses this request's x-upsert and the present state of the disk, so an object written
        // since the creation makes even the first PATCH fail.
        duplicate = request.get_header_value("x-upsert") != "true" && QFileInfo::exists(objectFile(name));
    }
    if (refusedName || duplicate) {
        exchange.record({});
        if (refusedName)
            tusError(response, 403, "new row violates row-level security policy");
        else
            tusError(response, 409, "The resource already exists");
        // The body is still unread, so the connection is left hanging after the answer, as with a
        // refused standard upload.
        answerAndHang(request, response);
        return;
    }
    // The offset is checked before any byte is read.
    if (!parseCount(request.get_header_value("Upload-Offset"), claimed) || claimed != offset) {
        // A client that claims 0 while 500 bytes are stored would write its data in the wrong
        // place. It has to ask with HEAD and continue from the offset told there.
        refuse(409, "Upload-Offset conflict\n");
        return;
    }
    // Refuses an oversized body early: offset 600 and 500 declared bytes exceed a length of 1000.
    // A request without Content-Length passes here, and the receiver below catches it as the bytes
    // come in.
    if (parseCount(request.get_header_value("Content-Length"), declared) && offset + declared > length) {
        refuse(413, "upload's size exceeded\n");
        return;
    }

    // Opened for appending, so the bytes land after those kept from earlier requests. This relies
    // on the file being as long as the stored offset says, which keep() and the truncation after a
    // refused completion maintain.
    std::FILE *part = std::fopen(uploadFile(id).toLocal8Bit().constData(), "ab");
    if (!part) {
        refuse(500, "Cannot open the upload\n");
        return;
    }
    // setvbuf only borrows this memory, so the vector has to live until fclose, and the call has
    // to come before the first write.
    std::vector<char> buffer(std::size_t(1) << 20);
    std::setvbuf(part, buffer.data(), _IOFBF, buffer.size());
    // What was read is kept, also when the connection breaks: the next HEAD tells it.
    const auto keep = [&] {
        // Flushed before the offset is published, so the file holds the bytes that a HEAD reports.
        // The offset is set from the starting value plus the bytes read, so calling keep() twice
        // for the same bytes does not count them twice.
        std::fflush(part);
        std::lock_guard lock(_mutex);
        const auto upload = _uploads.find(id);
        if (upload != _uploads.end())
            upload->second.offset = offset + exchange.bodySize;
    };
    if (fault && (fault->chunkDelayUs > 0 || fault->readRate > 0))
        narrowReceiveBuffer(request);
    // Marks the upload as busy for tusHead(), which waits on this flag; the notification makes it
    // look again.
    const auto receiving = [&](bool now) {
        {
            std::lock_guard lock(_mutex);
            const auto upload = _uploads.find(id);
            if (upload != _uploads.end())
                upload->second.receiving = now;
        }
        _wake.notify_all();
    };
    // In the journal from the start; the size follows when the body has been read.
    exchange.record({});
    receiving(true);
    const auto started = std::chrono::steady_clock::now();
    bool overrun = false;
    const bool complete = reader([&](const char *data, std::size_t size) {
        // Tested before writing, so the file does not grow past the announced length. With length
        // 1000 and offset 900, a piece of 60 is kept and a second of 60 would reach 1020 and is
        // refused whole; the upload then stands at 960.
        if (offset + exchange.bodySize + static_cast<std::int64_t>(size) > length) {
            overrun = true;
            return false;
        }
        if (std::fwrite(data, 1, size, part) != size)
            return false;
        exchange.bodySize += static_cast<std::int64_t>(size);
        if (fault && fault->chunkDelayUs > 0 &&
            (fault->slowBytes <= 0 || exchange.bodySize < fault->slowBytes))
            std::this_thread::sleep_for(std::chrono::microseconds(fault->chunkDelayUs));
        // As in storage(), a false result means that a stop or reset ended the wait. The bytes
        // taken so far are kept before the connection breaks.
        if (fault && fault->readRate > 0 &&
            !pace(started, exchange.bodySize, fault->readRate, exchange.generation)) {
            keep();
            exchange.dropped = true;
            exchange.record({});
            dropConnection(request);
            return false;
        }
        if (fault && fault->drop && exchange.bodySize >= fault->dropAfterBytes) {
            // Offset and journal are brought up to date before the drop, because the client reacts
            // to the break at once, with a HEAD or a look into the journal.
            keep();
            exchange.dropped = true;
            exchange.record({});
            dropConnection(request);
            return false;
        }
        if (fault && fault->stallMs > 0 && fault->stallAfterBytes > 0 &&
            exchange.bodySize >= fault->stallAfterBytes) {
            keep();
            // Nothing more from this request counts: the client gives up on it meanwhile.
            exchange.dropped = true;
            exchange.record({});
            // The upload is released before the stall. Otherwise a client that gave up and sent a
            // HEAD would have to wait for this silent request.
            receiving(false);
            stall(fault->stallMs);
            dropConnection(request);
            return false;
        }
        return true;
    });
    // The offset has to be stored before the flag is cleared: a HEAD waiting on the flag reads the
    // offset as soon as it wakes.
    keep();
    receiving(false);
    std::fclose(part);
    if (exchange.dropped)
        return;
    // The pieces that fitted have been kept by now; only the one that would have gone past the end
    // is left out.
    if (overrun) {
        refuse(413, "upload's size exceeded\n");
        return;
    }
    // Replaces the entry made at the start, now with the number of bytes read.
    exchange.record({});
    if (!complete) {
        response.status = 400; // the client went away; nobody reads this
        return;
    }
    // The bytes are already kept and the upload is no longer marked busy, so during this silence a
    // HEAD shows the new offset although the PATCH has no answer yet.
    if (fault && fault->stallMs > 0)
        stall(fault->stallMs);

    std::lock_guard lock(_mutex);
    const auto upload = _uploads.find(id);
    if (upload == _uploads.end()) {
        tusError(response, 404, "The file for this url was not found\n");
        return;
    }
    // A PATCH that brings only part of the rest skips this and is answered with the new offset.
    if (upload->second.offset == upload->second.length) {
        // The request that completes the upload writes the object, with its own x-upsert:
        // what the create said no longer counts.
        upload->second.upsert = request.get_header_value("x-upsert") == "true";
        if (!finishUpload(id, upload->second, response, fault)) {
            // The refused request's bytes are not kept: the upload stands where it stood.
            QFile::resize(uploadFile(id), offset);
            upload->second.offset = offset;
            return;
        }
    }
    response.status = 204;
    response.set_header("Tus-Resumable", "1.0.0");
    response.set_header("Upload-Offset", std::to_string(upload->second.offset));
}

// Turns a complete part file into the object. False means that the refusal is already in the
// response. The entry in _uploads is not removed in either case.
bool StorageEmulator::finishUpload(const std::string &id, Upload &upload, httplib::Response &response,
                                   const Fault *fault)
{
    // Under the mutex. The object appears only now, whole; a create that meanwhile lost the
    // race to another writer is refused as the service refuses it.
    const QString path = objectFile(upload.name);
    if (!upload.upsert && QFileInfo::exists(path)) {
        tusError(response, 409, "The resource already exists");
        return false;
    }
    const QString part = uploadFile(id);
    // The faults act on the part file before it is renamed, so the object appears already damaged
    // while the client is told that all went well. Length 1000 shortened by 3 leaves 997 bytes; an
    // amount above the length leaves none.
    if (fault && fault->storeShortBy > 0)
        QFile::resize(part, std::max<std::int64_t>(0, upload.length - fault->storeShortBy));
    if (fault && fault->alterTail && upload.length > 0)
        alterLastByte(part);
    std::string error;
    if (!placeObject(upload.name, part, Object{upload.contentType, upload.cacheControl}, error)) {
        tusError(response, 500, error);
        return false;
    }
    return true;
}

// Needs the mutex held by the caller, as it changes _objects. On failure the part file and an
// existing object stay in place, and error tells the system's reason.
bool StorageEmulator::placeObject(const std::string &name, const QString &from, const Object &object,
                                  std::string &error)
{
    // rename() replaces an existing object in one step.
    if (std::rename(from.toLocal8Bit().constData(), objectFile(name).toLocal8Bit().constData()) != 0) {
        error = std::string("Cannot store the object: ") + std::strerror(errno);
        return false;
    }
    // Set only after the rename, so the old object's metadata survives a failed replacement.
    _objects[name] = object;
    return true;
}

QString StorageEmulator::uploadFile(const std::string &id) const
{
    // Ids are base64url: safe as file names.
    return _options.dataDir + QStringLiteral("/.uploads/") + text(id);
}

// Gives the request the first fault in the queue whose method and path prefix fit; an empty method
// or prefix fits any. The fault is copied out under the mutex, so the handler can use it without
// the lock while others change the queue.
bool StorageEmulator::takeFault(const httplib::Request &request, Fault &fault)
{
    std::lock_guard lock(_mutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->method.empty() && it->method != request.method)
            continue;
        if (request.path.compare(0, it->pathPrefix.size(), it->pathPrefix) != 0)
            continue;
        fault = *it;
        // A negative count keeps the fault for every later request.
        if (it->times > 0 && --it->times == 0)
            _faults.erase(it);
        return true;
    }
    return false;
}

// A sleep that a reset or a stop cuts short. The caller must not hold the mutex, which is taken
// here and released while waiting. A time of zero returns at once.
void StorageEmulator::stall(int milliseconds)
{
    std::unique_lock lock(_mutex);
    const std::uint64_t resets = _resets;
    _wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [&] { return _stopping || _resets != resets; });
}

void StorageEmulator::dropConnection(const httplib::Request &request)
{
    forEachConnection(request.local_port, request.remote_port, [](int fd) {
        // Reset rather than close politely: the client sees the connection break.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        // Only shut down, not closed: the library owns the descriptor and closes it later. Closing
        // it here would free the number for a new connection, which the library would then close
        // by mistake.
        shutdown(fd, SHUT_RDWR);
    });
}

// Has to be called before the body is read. Setting the size explicitly also turns off Linux's
// automatic growth of the buffer for this socket.
void StorageEmulator::narrowReceiveBuffer(const httplib::Request &request)
{
    // A fixed, small buffer: otherwise the system soaks up most of a slow upload at once and
    // the client's last sign of progress comes long before the reader is done.
    forEachConnection(request.local_port, request.remote_port, [](int fd) {
        const int size = 64 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    });
}

// Runs action on the process's IPv4 connections with the given local port, and with the given
// remote port unless that is negative. stop() passes -1 to reach them all. If the directory cannot
// be opened, nothing is done. It depends on Linux's /proc.
void StorageEmulator::forEachConnection(int localPort, int remotePort, const std::function<void(int)> &action)
{
    // The server library does not hand its sockets to handlers: find them by their ports.
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (const dirent *item = readdir(fds)) {
        // The entries "." and ".." turn into 0 and are skipped together with the standard streams.
        const int fd = std::atoi(item->d_name);
        if (fd <= 2)
            continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Filters out what is not a connection: files and the directory being read fail
        // getsockname, and the listening socket has no peer, so getpeername fails for it.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
            local.sin_family != AF_INET)
            continue;
        if (ntohs(local.sin_port) == localPort && (remotePort < 0 || ntohs(peer.sin_port) == remotePort))
            action(fd);
    }
    closedir(fds);
}

// Splits a multipart/form-data body into its parts. It returns true only after the closing
// delimiter was found, so a form cut short is refused as a whole; parts may then hold some entries
// already, which callers ignore.
bool StorageEmulator::parseForm(const httplib::Request &request, const std::string &body,
                                std::vector<Part> &parts)
{
    std::string type;
    std::map<std::string, std::string> params;
    std::map<std::string, bool> present;
    if (!parseParameters(request.get_header_value("Content-Type"), type, params, present) ||
        type != "multipart/form-data" || params["boundary"].empty())
        return false;
    const std::string delimiter = "--" + params["boundary"];
    // Anything before the first delimiter is skipped. From here on, at stands right behind a
    // delimiter: "--" there ends the form, and a line break starts another part.
    std::size_t at = body.find(delimiter);
    if (at == std::string::npos)
        return false;
    at += delimiter.size();
    while (true) {
        if (body.compare(at, 2, "--") == 0)
            return true;
        if (body.compare(at, 2, "\r\n") != 0)
            return false;
        at += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos)
            return false;
        Part part;
        std::size_t line = at;
        // Header lines end at the blank line that headersEnd marks. A line without a colon makes
        // the whole form malformed. Names are stored in lower case, which is why later lookups use
        // "content-type".
        while (line < headersEnd) {
            std::size_t lineEnd = body.find("\r\n", line);
            if (lineEnd == std::string::npos || lineEnd > headersEnd)
                lineEnd = headersEnd;
            const std::string header = body.substr(line, lineEnd - line);
            const std::size_t colon = header.find(':');
            if (colon == std::string::npos)
                return false;
            part.headers[lower(trim(header.substr(0, colon)))] = trim(header.substr(colon + 1));
            line = lineEnd + 2;
        }
        // A missing header gives an empty string here, whose type is not "form-data", so such a
        // part is refused just below.
        part.disposition = part.headers["content-disposition"];
        std::string dispositionType;
        std::map<std::string, std::string> dispositionParams;
        std::map<std::string, bool> dispositionPresent;
        if (!parseParameters(part.disposition, dispositionType, dispositionParams, dispositionPresent) ||
            dispositionType != "form-data")
            return false;
        part.hasName = dispositionPresent["name"];
        part.name = dispositionParams["name"];
        part.hasFilename = dispositionPresent["filename"];
        part.filename = dispositionParams["filename"];
        const std::size_t contentStart = headersEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the content, so line
        // breaks inside a file are kept exactly. An empty part matches right at contentStart and
        // gets empty content.
        const std::size_t contentEnd = body.find("\r\n" + delimiter, contentStart);
        if (contentEnd == std::string::npos)
            return false;
        part.content = body.substr(contentStart, contentEnd - contentStart);
        parts.push_back(std::move(part));
        // Moves behind the line break and the delimiter, where the next round tests for the end or
        // another part.
        at = contentEnd + 2 + delimiter.size();
    }
}

// Checks the form of a name only; whether the key may write it is for writable(). The length is
// counted in bytes, from 1 to 1024.
bool StorageEmulator::validObjectName(const std::string &name)
{
    // The characters the real service accepts in a key; dot segments are refused so that no
    // name can point outside its bucket.
    if (name.empty() || name.size() > 1024 || name.front() == '/')
        return false;
    static const std::string allowed = "_/!-.*'() &$@=;:+,?";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && allowed.find(c) == std::string::npos)
            return false;
    }
    std::size_t start = 0;
    // Runs once more when start equals the size, which is how a slash at the end is caught: "a/b/"
    // gives a, b and an empty segment and is refused, as is "a//b". Dots within a segment, as in
    // "a.b", are allowed.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// anyObjectName lifts this rule only; callers still apply validObjectName().
bool StorageEmulator::writable(const std::string &name) const
{
    // docs/cloud-setup.sql lets the anonymous key write the program's objects and no others:
    // "korvane_data_" and an identifier of 1-128 letters, digits, '-', '_' and '.'.
    if (_options.anyObjectName)
        return true;
    static const std::string prefix = "korvane_data_";
    // The prefix has 13 characters, so a name of 14 to 141 passes this test; the bare prefix is
    // refused.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 128 ||
        name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // No slash is accepted here, so under this rule names are flat. The test against 0x80 keeps
    // the result independent of the locale that isalnum follows.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && (std::isalnum(byte) || c == '-' || c == '_' || c == '.');
    });
}

// Different names give different files: "a/b.txt" becomes "a%2Fb%2Etxt". The percent sign is
// itself encoded, so a name that looks encoded cannot meet another's file.
QString StorageEmulator::objectFile(const std::string &name) const
{
    // One flat file per object: every byte but letters, digits, '-' and '_' is encoded, so
    // the file name holds no separator and no dot.
    const QByteArray encoded = QUrl::toPercentEncoding(text(name), QByteArray(), QByteArrayLiteral(".~"));
    return _options.dataDir + QLatin1Char('/') + text(_options.bucket) + QLatin1Char('/') +
           QString::fromLatin1(encoded);
}

void StorageEmulator::storageError(httplib::Response &response, const char *statusCode, const char *error,
                                   const std::string &message)
{
    // The real service answers every refusal with 400 and puts the real code in the body.
    QJsonObject answer;
    // Sent as a string, such as "404", so clients have to read the code from the body and not from
    // the HTTP status.
    answer.insert(QLatin1String("statusCode"), QString::fromLatin1(statusCode));
    answer.insert(QLatin1String("error"), QString::fromLatin1(error));
    answer.insert(QLatin1String("message"), text(message));
    response.status = 400;
    response.set_content(json(answer), "application/json; charset=utf-8");
}
