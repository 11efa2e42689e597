#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A stand-in for the Supabase Storage service on loopback: the bucket listing, the object
// requests and the resumable (TUS 1.0.0) upload the program sends, with the answers the real
// service gives: errors of the object routes as HTTP 400 with the real code in the body, real
// statuses on the resumable routes, a standard-upload size limit and a global one, refusals
// that come before the body is read (after which the connection is left hanging, as the real
// service leaves it). It is a project set up by docs/cloud-setup.sql: anonymous listing and
// deletion are refused, and only objects of the program's names may be written (unless told
// otherwise). Objects live as files in the data folder.
// A control API (same port, loopback only) lets tests inject faults, read a journal of what
// was sent, change the limits, and reset all of it:
//
//   POST /__control/fault     {"method":"HEAD","path_prefix":"/storage/v1/object","status":403,
//                              "body":"...","content_type":"...","headers":{"Location":"..."},"stall_ms":40000,"drop":true,
//                              "drop_after_bytes":65536,"stall_after_bytes":0,"chunk_delay_us":500,
//                              "slow_bytes":0,"read_rate":65536,"trickle_bytes":16,"trickle_ms":100,
//                              "store_short_by":0,"alter_tail":false,"times":1}   (times < 0: forever)
//   POST /__control/limits    {"standard":52428800,"global":5368709120}
//   GET  /__control/requests  the journal: method, path, target, headers, body_size, multipart
//                             (disposition, name, filename, content_type, size, value), status, dropped
//   POST /__control/reset     forgets faults and journal, ends stalls, restores the limits;
//                             objects and resumable uploads stay
//
// A GET of an object answers a Range header with 206 and that part, as the service does.
//
// Objects are stored one file each under <data>/<bucket>/, named by the object name
// percent-encoded with only letters, digits, '-' and '_' left as they are; the bytes of a
// resumable upload in progress under <data>/.uploads/.
class StorageEmulator {
public:
    struct Options {
        QString dataDir;
        std::string anonKey;
        std::string bucket = "Korvane";
        // A standard (multipart) upload above this is refused with the service's "413".
        std::int64_t standardLimit = std::int64_t(50) << 20;
        // A resumable upload whose length is above this is refused at creation; it bounds
        // standard uploads too.
        std::int64_t globalLimit = std::int64_t(5) << 30;
        // The anonymous key may write objects of any name, not only the program's.
        bool anyObjectName = false;
    };

    explicit StorageEmulator(Options options);
    ~StorageEmulator();

    // Binds 127.0.0.1:port (0 picks a free port). Returns the port, or -1.
    int bind(int port);
    // Serves until stop(); blocks.
    bool run();
    // Ends every stall and the server; safe from another thread.
    void stop();

private:
    struct Fault {
        std::string method;
        std::string pathPrefix;
        int status = 0;
        std::string body;
        std::string contentType;
        std::map<std::string, std::string> headers;
        int stallMs = 0;
        bool drop = false;
        std::int64_t dropAfterBytes = 0;
        // With stallMs: the body is read this far, then nothing more for stallMs, after which
        // the connection is dropped (0: the stall comes after the body, before the answer).
        std::int64_t stallAfterBytes = 0;
        int times = 1;
        int chunkDelayUs = 0;
        std::int64_t slowBytes = 0;
        std::int64_t readRate = 0; // bytes per second the body is read at (0: as fast as it comes)
        int trickleBytes = 0;
        int trickleMs = 0;
        std::int64_t storeShortBy = 0; // the stored object loses this many bytes at its end
        bool alterTail = false;        // the stored object's last byte is changed, its size kept
    };
    struct Part {
        std::map<std::string, std::string> headers;
        std::string disposition;
        std::string name;
        bool hasName = false;
        std::string filename;
        bool hasFilename = false;
        std::string content;
    };
    struct Object {
        std::string contentType;
        std::string cacheControl;
    };
    struct Upload {
        std::string name;
        std::int64_t length = 0;
        std::int64_t offset = 0;
        bool upsert = false;
        std::string contentType;
        std::string cacheControl;
        bool receiving = false; // a PATCH is taking its bytes
    };
    // What the journal keeps of one request; filled in as the request is read.
    struct Exchange;

    void routes();
    void storage(const httplib::Request &request, httplib::Response &response,
                 const httplib::ContentReader *reader);
    void answer(const httplib::Request &request, httplib::Response &response, const std::string &body,
                const Fault *fault);
    void objectRequest(const httplib::Request &request, httplib::Response &response, const std::string &body,
                       const Fault *fault);
    void store(const httplib::Request &request, httplib::Response &response, const std::string &body,
               const std::string &name, const Fault *fault);
    bool authorized(const httplib::Request &request, httplib::Response &response) const;
    // The refusals the real service gives before it reads an upload's body; true when it refused.
    bool refuseBeforeBody(const httplib::Request &request, httplib::Response &response);
    // Sends the answer, then keeps the connection without answering anything more, as the real
    // service does with a body it left unread (until a reset, about 61 s, or the client closes).
    void answerAndHang(const httplib::Request &request, httplib::Response &response);
    void hangUntilClosed(int localPort, int remotePort);

    void tusCreate(const httplib::Request &request, httplib::Response &response);
    void tusHead(const httplib::Request &request, httplib::Response &response);
    void tusPatch(const httplib::Request &request, httplib::Response &response,
                  const httplib::ContentReader &reader, const Fault *fault, Exchange &exchange);
    static void tusError(httplib::Response &response, int status, const std::string &message);
    // Moves a finished upload into place as its object; false (and the answer) when refused.
    bool finishUpload(const std::string &id, Upload &upload, httplib::Response &response, const Fault *fault);
    QString uploadFile(const std::string &id) const;
    // Writes the object file from a file of the finished bytes; under the mutex.
    bool placeObject(const std::string &name, const QString &from, const Object &object, std::string &error);

    bool takeFault(const httplib::Request &request, Fault &fault);
    // Waits up to the given time; reset() and stop() end the wait early.
    void stall(int milliseconds);
    // Waits as a reader at `rate` bytes per second would have, `total` bytes after `start`;
    // false when a reset or stop came meanwhile (the request is then given up).
    bool pace(std::chrono::steady_clock::time_point start, std::int64_t total, std::int64_t rate,
              std::uint64_t generation);
    static void dropConnection(const httplib::Request &request);
    static void narrowReceiveBuffer(const httplib::Request &request);
    // Runs the action on each connection accepted on localPort (from remotePort, or all when -1).
    static void forEachConnection(int localPort, int remotePort, const std::function<void(int)> &action);
    static bool parseForm(const httplib::Request &request, const std::string &body, std::vector<Part> &parts);
    static bool validObjectName(const std::string &name);
    // Whether the anonymous key may create or replace an object of that name.
    bool writable(const std::string &name) const;
    QString objectFile(const std::string &name) const;

    static void storageError(httplib::Response &response, const char *statusCode, const char *error,
                             const std::string &message);

    Options _options;
    httplib::Server _server;
    std::mutex _mutex;
    std::condition_variable _wake;
    int _port = -1;
    bool _stopping = false;
    std::uint64_t _resets = 0;
    std::vector<Fault> _faults;
    QJsonArray _journal;
    std::map<std::string, Object> _objects;
    std::map<std::string, Upload> _uploads;
    std::int64_t _standardLimit;
    std::int64_t _globalLimit;
    QString _createdAt;
};
