#pragma once

#include <QObject>
#include <QString>

#include <exception>

class StorageError;

// Why a sync run failed, as values that callers decide on (the kind, the cloud's HTTP status),
// with the texts the user reads made from them here and nowhere else: `text` is the failure's
// text form, which follows "Sync failed: " in the activity log; `reason()` is the same on one
// line, for the window and the terminal.
class SyncFailure {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(int httpStatus MEMBER httpStatus)
    Q_PROPERTY(QString serverMessage MEMBER serverMessage)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString reason READ reason)
public:
    enum class Kind {
        None,             // no failure
        AnotherRun,       // another process of this program holds the run folder: nothing started
        NoClientId,       // the installation has no client identifier
        NoInternet,       // the reachability check failed
        CloudUnreachable, // the cloud project's test failed
        LocalFiles,       // the program's own folder: the temporary folder, its lock, the archive file
        Database,         // the inventory database could not be read
        Payload,          // the table files or the archive could not be made
        TooLarge,         // the cloud refused the archive for its size (HTTP 413)
        Upload,           // the upload failed, or the cloud's copy did not match
        SmallerCopy,      // held back: the data would replace the phone's copy with a much smaller one
        Unexpected,       // anything else
    };
    Q_ENUM(Kind)

    Kind kind = Kind::None;
    int httpStatus = 0;    // the cloud's HTTP status when it refused, else 0
    QString serverMessage; // what the cloud said when it refused
    QString text;

    bool failed() const { return kind != Kind::None; }
    // The text without the "Exception: " of failures raised by the run itself, with control
    // characters shown (one line).
    QString reason() const;
    // The activity-log entry: "Sync failed: " + text.
    QString logEntry() const;

    static SyncFailure noClientId();
    static SyncFailure noInternet();
    static SyncFailure cloudUnreachable();
    // A failure whose text is the underlying error's own (a file-system error, a database error).
    static SyncFailure of(Kind kind, const std::exception &error);
    // A failure of the upload step (writing the archive file, the upload, recording the result):
    // "Upload failed: " and the underlying error's text; a refusal by the cloud gives its status.
    static SyncFailure upload(const std::exception &error, Kind kind = Kind::Upload);
    static SyncFailure tooLarge(const QString &archiveSize, const StorageError &refusal);
    static SyncFailure cloudCopyMismatch(qint64 stored, qint64 archived);
    // `shrinkage`: CopyShrinkage::description().
    static SyncFailure smallerCopy(const QString &shrinkage);

    // The HTTP status of a refusal by the cloud (see StorageError::status()).
    static int httpStatusOf(const StorageError &refusal);

    friend bool operator==(const SyncFailure &a, const SyncFailure &b)
    {
        return a.kind == b.kind && a.httpStatus == b.httpStatus && a.serverMessage == b.serverMessage &&
               a.text == b.text;
    }
    friend bool operator!=(const SyncFailure &a, const SyncFailure &b) { return !(a == b); }
};

// Ends a run with its failure; thrown between the run's steps.
class SyncFailed : public std::exception {
public:
    explicit SyncFailed(SyncFailure failure);
    const SyncFailure &failure() const { return _failure; }
    const char *what() const noexcept override { return _what.c_str(); }

private:
    SyncFailure _failure;
    std::string _what;
};
