/*
 * Builds the failure values of a run and the texts derived from them. Failures made through
 * raised() carry a fixed prefix before the message, while of() stores the underlying error's text
 * as it is. The log entry keeps the prefix; reason() removes it for display. A StorageError also
 * supplies the HTTP status and the cloud's message.
 */
#include "sync/sync_failure.h"

#include "app/identifier_mask.h"
#include "app/korvane_error.h"
#include "app/visible_text.h"
#include "cloud/storage_error.h"

namespace {

const QString kRunPrefix = QStringLiteral("Exception: ");

SyncFailure raised(SyncFailure::Kind kind, const QString &message)
{
    SyncFailure failure;
    failure.kind = kind;
    failure.text = kRunPrefix + message;
    return failure;
}

// A KorvaneError gives its own text; what() of any other exception is read as UTF-8.
QString textOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KorvaneError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

} // namespace

QString SyncFailure::reason() const
{
    // "Exception: Upload failed: timeout" becomes "Upload failed: timeout"; a text that does not
    // start with the prefix passes whole.
    const QString message = text.startsWith(kRunPrefix) ? text.mid(kRunPrefix.size()) : text;
    return writtenText(message);
}

QString SyncFailure::logEntry() const
{
    return QStringLiteral("Sync failed: ") + text;
}

SyncFailure SyncFailure::noClientId()
{
    return raised(Kind::NoClientId,
                  QStringLiteral("This installation has no client identifier; set one with: "
                                 "korvane-sync client-id ID"));
}

SyncFailure SyncFailure::noInternet()
{
    return raised(Kind::NoInternet, QStringLiteral("No internet connection available"));
}

SyncFailure SyncFailure::cloudUnreachable()
{
    return raised(Kind::CloudUnreachable, QStringLiteral("Cannot connect to cloud storage"));
}

SyncFailure SyncFailure::of(Kind kind, const std::exception &error)
{
    SyncFailure failure;
    failure.kind = kind;
    failure.text = textOf(error);
    return failure;
}

SyncFailure SyncFailure::upload(const std::exception &error, Kind kind)
{
    SyncFailure failure = raised(kind, QStringLiteral("Upload failed: ") + textOf(error));
    // Any other exception type leaves httpStatus at 0 and serverMessage empty.
    if (const auto *refusal = dynamic_cast<const StorageError *>(&error)) {
        failure.httpStatus = httpStatusOf(*refusal);
        failure.serverMessage = refusal->message();
    }
    return failure;
}

SyncFailure SyncFailure::smallerCopy(const QString &shrinkage)
{
    return raised(Kind::SmallerCopy,
                  QStringLiteral("The data would replace the phone's copy with a much smaller one (") +
                      shrinkage + QStringLiteral("); nothing was uploaded"));
}

// One arg() call fills both places, so a %1 or %2 inside the cloud's own words stays plain text.
SyncFailure SyncFailure::tooLarge(const QString &archiveSize, const StorageError &refusal)
{
    // The error's name says it best ("Payload too large"); the message where there is none.
    SyncFailure failure =
        raised(Kind::TooLarge,
               QStringLiteral("The archive (%1) is larger than the cloud project accepts (HTTP 413: %2)")
                   .arg(archiveSize, refusal.error().value_or(refusal.message())));
    failure.httpStatus = httpStatusOf(refusal);
    failure.serverMessage = refusal.message();
    return failure;
}

SyncFailure SyncFailure::cloudCopyMismatch(qint64 stored, qint64 archived)
{
    return raised(Kind::Upload,
                  QStringLiteral("Upload failed: The cloud copy does not match the uploaded archive "
                                 "(the cloud holds %1 bytes, the archive has %2)")
                      .arg(stored)
                      .arg(archived));
}

int SyncFailure::httpStatusOf(const StorageError &refusal)
{
    return refusal.status();
}

// _failure is declared before _what and so is built first; _what must read the member, because the
// parameter has been moved from by then. what() points into _what, so its result lasts only as
// long as this exception.
SyncFailed::SyncFailed(SyncFailure failure) : _failure(std::move(failure)), _what(_failure.text.toStdString())
{
}
