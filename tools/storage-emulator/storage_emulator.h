#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A stand-in for the Supabase Storage service on loopback: the bucket listing and the
// object requests the program sends, with the answers the real service gives, including
// its habit of answering errors with HTTP 400 and the real code in the body. Objects live
// as files in the data folder. A control API (same port, loopback only) lets tests inject
// faults, read a journal of what was sent, and reset both:
//
//   POST /__control/fault     {"method":"HEAD","path_prefix":"/storage/v1/object","status":403,
//                              "body":"...","content_type":"...","stall_ms":40000,"drop":true,
//                              "drop_after_bytes":65536,"chunk_delay_us":500,"slow_bytes":0,
//                              "trickle_bytes":16,"trickle_ms":100,"times":1}   (times < 0: forever)
//   GET  /__control/requests  the journal: method, path, target, headers, body_size, multipart
//                             (disposition, name, filename, content_type, size, value), status, dropped
//   POST /__control/reset     forgets faults and journal, ends stalls; objects stay
//
// Objects are stored one file each under <data>/<bucket>/, named by the object name
// percent-encoded with only letters, digits, '-' and '_' left as they are.
class StorageEmulator {
public:
    struct Options {
        QString dataDir;
        std::string anonKey;
        std::string bucket = "Korvane";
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
        int stallMs = 0;
        bool drop = false;
        std::int64_t dropAfterBytes = 0;
        int times = 1;
        int chunkDelayUs = 0;
        std::int64_t slowBytes = 0;
        int trickleBytes = 0;
        int trickleMs = 0;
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

    void routes();
    void storage(const httplib::Request &request, httplib::Response &response,
                 const httplib::ContentReader *reader);
    void answer(const httplib::Request &request, httplib::Response &response, const std::string &body);
    void objectRequest(const httplib::Request &request, httplib::Response &response, const std::string &body);
    void store(const httplib::Request &request, httplib::Response &response, const std::string &body,
               const std::string &name);
    bool authorized(const httplib::Request &request, httplib::Response &response) const;

    bool takeFault(const httplib::Request &request, Fault &fault);
    // Waits up to the given time; reset() and stop() end the wait early.
    void stall(int milliseconds);
    static void dropConnection(const httplib::Request &request);
    static void narrowReceiveBuffer(const httplib::Request &request);
    // Runs the action on each connection accepted on localPort (from remotePort, or all when -1).
    static void forEachConnection(int localPort, int remotePort, const std::function<void(int)> &action);
    static bool parseForm(const httplib::Request &request, const std::string &body, std::vector<Part> &parts);
    static bool validObjectName(const std::string &name);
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
    QString _createdAt;
};
