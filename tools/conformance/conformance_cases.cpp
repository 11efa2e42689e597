/*
 * Plays through the storage requests the program depends on, one scenario per coroutine, and
 * checks each answer. requestCases gives the table of scenarios; runCase makes a ProbeSession for
 * one of them, and the coroutine sends its requests through that session and hands each Reply to
 * the session's expect methods, whose findings end up in the CaseResult. A failed Relied check
 * usually ends a case where later steps build on it, while the outcome of a Detail check never
 * changes the path. Cases make objects under new names and leave them in place; removeObjects
 * takes them away by name.
 */
#include "conformance_cases.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <chrono>
#include <cmath>
#include <exception>

using namespace std::chrono_literals;

namespace conformance {

namespace {

constexpr Weight Relied = Weight::Relied;
constexpr Weight Detail = Weight::Detail;
// The chunk size comes from the session's class, so the sizes and offsets expected here move with
// it. The worked numbers below take it as 6 MiB, 6291456 bytes.
constexpr qint64 kChunk = ProbeSession::kChunkSize;
// Two chunks: a whole one and a short last one.
constexpr qint64 kResumableSize = kChunk + 300 * 1024;
// Past any project's file size limit, when the target's is not known.
constexpr qint64 kBeyondAnyLimit = qint64(5) << 40;

// Random content makes two objects of a case differ, so a read-back tells whether the old or the
// new bytes are stored.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Fills whole 32-bit words only, and the buffer starts uninitialised. For 5001 bytes this
    // writes 1250 words, or 5000 bytes, and the loop below supplies the last one.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->generate());
    return bytes;
}

// Lower case on both sides, so that a host written in other letters still compares equal. Scheme,
// port and path are not part of it.
QString hostOf(const QUrl &url)
{
    return url.host().toLower();
}

// The members the program requires of a bucket record (the connection test fails without them).
bool programAcceptsBucketRecord(const QJsonObject &record)
{
    // A missing member reads as undefined, which is no string, so absence and a wrong type fail
    // alike. An empty string passes.
    for (const char *member : {"id", "name", "owner", "created_at", "updated_at"})
        if (!record.value(QLatin1String(member)).isString())
            return false;
    // Both limits may be absent or null. A file size limit that is present must be a whole number:
    // 52428800 passes, 1.5 and the text "50MB" do not.
    const QJsonValue limit = record.value(QLatin1String("file_size_limit"));
    const QJsonValue types = record.value(QLatin1String("allowed_mime_types"));
    return record.value(QLatin1String("public")).isBool() &&
           (limit.isUndefined() || limit.isNull() ||
            (limit.isDouble() && std::trunc(limit.toDouble()) == limit.toDouble())) &&
           (types.isUndefined() || types.isNull() || types.isArray());
}

// Gives back only whether a text "Key" is there. Its exact value, the bucket and the name joined
// by a slash, is checked as a Detail, so a different value is noted without ending the caller's
// case.
bool expectKey(ProbeSession &session, const QString &step, const Reply &reply, const QString &name)
{
    const bool relied =
        session.expect(step, QStringLiteral("a JSON object with a text member \"Key\""),
                       session.describe(reply), reply.json().value(QLatin1String("Key")).isString(), Relied);
    session.expectMember(step, reply, QStringLiteral("Key"),
                         session.target().bucket + QLatin1Char('/') + name, Detail);
    return relied;
}

bool expectOffset(ProbeSession &session, const QString &step, const Reply &reply, qint64 offset)
{
    return session.expectHeader(step, reply, "Upload-Offset", QByteArray::number(offset), Relied);
}

// The storage error of the object routes: HTTP 400 with the real code and texts in the body.
void expectStorageError(ProbeSession &session, const QString &step, const Reply &reply,
                        const char *statusCode, const char *error, const char *message)
{
    // The HTTP status and the code in the body differ on purpose: a duplicate comes as HTTP 400
    // with "statusCode": "409", as text. These checks are all Detail, so callers put a Relied
    // expectRefusal before this one to establish that the request was turned down at all.
    session.expectStatus(step, reply, 400, Detail);
    session.expectMember(step, reply, QStringLiteral("statusCode"), QLatin1String(statusCode), Detail);
    // A null `error` leaves that member unchecked.
    if (error)
        session.expectMember(step, reply, QStringLiteral("error"), QLatin1String(error), Detail);
    session.expectMember(step, reply, QStringLiteral("message"), QLatin1String(message), Detail);
}

// A small object made by the program's first upload, for the cases that need one in place.
QCoro::Task<bool> placeObject(ProbeSession &session, QString name, QByteArray content)
{
    // The name and the content are taken by value because a coroutine keeps its own copy of such
    // parameters while it is suspended; a reference to a caller's temporary could dangle by then.
    // The session is a reference and has to outlive the task.
    const Reply created = co_await session.uploadStandard("POST", name, content);
    co_return session.expectSuccess(QStringLiteral("POST of the object the case starts from"), created,
                                    Relied);
}

// Creates a resumable upload and checks its address: absolute, on the project's own host (the
// program sends its key nowhere else).
QCoro::Task<std::optional<QUrl>> createdUpload(ProbeSession &session, QString step, QString name,
                                               qint64 length, bool upsert)
{
    const Reply created = co_await session.createUpload(name, length, upsert);
    if (!session.expectStatus(step, created, 201, Relied))
        co_return std::nullopt;
    // A missing header becomes an empty array, hence an invalid URL, so it fails the host check
    // below with its own wording and needs no branch of its own.
    const QByteArray header = created.header("Location").value_or(QByteArray());
    // Strict mode makes an address with illegal characters invalid, where the tolerant mode would
    // quietly repair it.
    const QUrl location = QUrl::fromEncoded(header, QUrl::StrictMode);
    const QUrl project(session.target().url);
    if (!session.expect(step, QStringLiteral("a Location on the project's host (%1)").arg(hostOf(project)),
                        header.isEmpty() ? QStringLiteral("no Location header") : QString::fromLatin1(header),
                        location.isValid() && !location.isRelative() && hostOf(location) == hostOf(project),
                        Relied))
        co_return std::nullopt;
    // Weighed lower than the host: an upload address elsewhere on the same host is noted, and the
    // case goes on with it.
    const QString prefix = session.storageUrl(QStringLiteral("/upload/resumable/")).toString();
    session.expect(step, QStringLiteral("a Location under %1").arg(prefix), QString::fromLatin1(header),
                   location.toString().startsWith(prefix), Detail);
    session.expectHeader(step, created, "Tus-Resumable", "1.0.0", Detail);
    co_return location;
}

// Sends `content` from `offset` to its end in the program's chunks, each checked.
QCoro::Task<bool> sendRest(ProbeSession &session, QUrl location, QByteArray content, qint64 offset,
                           std::optional<bool> upsert, QString what)
{
    // From offset 6291456 of a 6598656-byte content this sends one PATCH of 307200 bytes and ends;
    // from 0 it sends two. An offset already at the end sends nothing and counts as success.
    while (offset < content.size()) {
        const qint64 length = std::min(kChunk, content.size() - offset);
        const Reply patched =
            co_await session.patchUpload(location, offset, content.mid(offset, length), upsert);
        const QString step =
            QStringLiteral("PATCH of bytes %1 to %2 (%3)").arg(offset).arg(offset + length).arg(what);
        // The next chunk starts where this one is expected to end, so going on after a wrong
        // offset would only produce failures that follow from the first.
        if (!session.expectStatus(step, patched, 204, Relied) ||
            !expectOffset(session, step, patched, offset + length))
            co_return false;
        offset += length;
    }
    co_return true;
}

// --------------------------------------------------------------------------------- the cases

QCoro::Task<> bucketList(ProbeSession &session)
{
    const QString step = QStringLiteral("GET /bucket");
    const Reply listing = co_await session.listBuckets();
    // Each check here guards the next: the body is parsed only after a 200, and searched only once
    // it is known to be an array.
    if (!session.expectStatus(step, listing, 200, Relied))
        co_return;
    const QJsonDocument document = QJsonDocument::fromJson(listing.body);
    if (!session.expect(step, QStringLiteral("a JSON array"), session.describe(listing), document.isArray(),
                        Relied))
        co_return;
    const QJsonArray buckets = document.array();
    // Stays empty when no record has the target's bucket as its id, which is what the check after
    // the loop looks at.
    QJsonObject ours;
    for (const QJsonValue &bucket : buckets)
        if (bucket.toObject().value(QLatin1String("id")).toString() == session.target().bucket)
            ours = bucket.toObject();
    if (!session.expect(step, QStringLiteral("the bucket %1 among them").arg(session.target().bucket),
                        session.describe(listing), !ours.isEmpty(), Relied))
        co_return;
    // Every bucket in the list has to pass, not just the target's: one malformed record of another
    // bucket fails the check.
    const bool accepted = std::all_of(buckets.begin(), buckets.end(), [](const QJsonValue &bucket) {
        return programAcceptsBucketRecord(bucket.toObject());
    });
    session.expect(step, QStringLiteral("records with the members the program checks"),
                   session.describe(listing), accepted, Relied);
    // Private: its objects are never served by a public address.
    const QJsonValue visibility = ours.value(QLatin1String("public"));
    // The comparison is with the JSON value false, so a missing member, null or the text "false"
    // fails as well as true does.
    session.expect(step, QStringLiteral("the bucket private (\"public\": false)"),
                   visibility.isBool()
                       ? QStringLiteral("\"public\": %1").arg(visibility.toBool() ? u"true" : u"false")
                       : QStringLiteral("no boolean \"public\""),
                   visibility == QJsonValue(false), Relied);
    // QJsonObject gives its keys in sorted order, and the lists are compared element by element.
    // The expected names therefore have to stay in alphabetical order; a new one added at the end
    // would make the check fail on a correct answer.
    const QStringList members = ours.keys();
    const QStringList real{QStringLiteral("allowed_mime_types"),
                           QStringLiteral("created_at"),
                           QStringLiteral("file_size_limit"),
                           QStringLiteral("id"),
                           QStringLiteral("name"),
                           QStringLiteral("owner"),
                           QStringLiteral("public"),
                           QStringLiteral("type"),
                           QStringLiteral("updated_at")};
    session.expect(step, QStringLiteral("the members %1").arg(real.join(QStringLiteral(", "))),
                   QStringLiteral("the members %1").arg(members.join(QStringLiteral(", "))), members == real,
                   Detail);
}

QCoro::Task<> headAbsent(ProbeSession &session)
{
    const QString step = QStringLiteral("HEAD of an object that does not exist");
    const Reply head = co_await session.headObject(session.newObjectName());
    // Either status tells the program that the object is absent, so both satisfy the Relied check;
    // the Detail check then asks for exactly 400. removeObjects reads the same two statuses as
    // "gone".
    session.expectStatusIn(step, head, {400, 404}, Relied);
    session.expectStatus(step, head, 400, Detail);
}

QCoro::Task<> headPresent(ProbeSession &session)
{
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(2048);
    if (!co_await placeObject(session, name, content))
        co_return;
    const QString step = QStringLiteral("HEAD of the object");
    const Reply head = co_await session.headObject(name);
    // The headers of an error answer would describe the error and not the object, so they are
    // looked at only after a 200.
    if (!session.expectStatus(step, head, 200, Relied))
        co_return;
    // The program compares the stored size with the archive's after every upload.
    session.expectHeader(step, head, "Content-Length", QByteArray::number(content.size()), Relied);
    session.expectHeader(step, head, "Content-Type", "application/zip", Detail);
    session.expectHeader(step, head, "Cache-Control", "max-age=3600", Detail);
}

// After every upload the program reads the stored object's last 64 KiB back (its archive's
// central directory, different on every run) and compares them with its own.
QCoro::Task<> rangedTail(ProbeSession &session)
{
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(100 * 1024);
    if (!co_await placeObject(session, name, content))
        co_return;
    // Both ends of a byte range are inclusive. For 102400 bytes the range is 36864 to 102399,
    // which is 65536 bytes, and the expected header reads "bytes 36864-102399/102400".
    const qint64 first = content.size() - 64 * 1024;
    const qint64 last = content.size() - 1;
    const QString step = QStringLiteral("GET of the object's last 64 KiB (Range)");
    const Reply tail = co_await session.downloadRange(name, first, last);
    // A service that ignores the Range header answers 200 with the whole object; asking for 206
    // exactly catches that before the body is compared.
    if (!session.expectStatus(step, tail, 206, Relied))
        co_return;
    session.expectHeader(step, tail, "Content-Range",
                         "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                             QByteArray::number(content.size()),
                         Relied);
    session.expectBody(step, tail, content.mid(first), Relied);
}

QCoro::Task<> postNew(ProbeSession &session)
{
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(4096);
    const QString step = QStringLiteral("POST of a new object");
    const Reply created = co_await session.uploadStandard("POST", name, content);
    // The key is examined only when the status is right, as the two checks are joined by a
    // short-circuiting "or". Either failing ends the case before the read-back.
    if (!session.expectStatus(step, created, 200, Relied) || !expectKey(session, step, created, name))
        co_return;
    // A 200 says only that the upload was accepted; reading the object back shows that the bytes
    // sent are the bytes stored.
    co_await session.expectStored(QStringLiteral("GET of the object"), name, content, Relied);
}

QCoro::Task<> postExisting(ProbeSession &session)
{
    const QString name = session.newObjectName();
    const QByteArray first = randomBytes(2048);
    if (!co_await placeObject(session, name, first))
        co_return;
    const QString step = QStringLiteral("POST onto the existing object");
    // The second body has another length, 3000 bytes against 2048, besides other random bytes, so
    // an overwrite cannot go unnoticed in the read-back.
    const Reply again = co_await session.uploadStandard("POST", name, randomBytes(3000));
    session.expectRefusal(step, again, Relied);
    expectStorageError(session, step, again, "409", "Duplicate", "The resource already exists");
    // Runs even when the refusal checks fail: whether the first object survived is a finding of
    // its own.
    co_await session.expectStored(QStringLiteral("GET after the refusal: the object as it was"), name, first,
                                  Relied);
}

QCoro::Task<> putExisting(ProbeSession &session)
{
    const QString name = session.newObjectName();
    if (!co_await placeObject(session, name, randomBytes(2048)))
        co_return;
    // Longer than the 2048 bytes it replaces, so neither the old object nor a mixture of the two
    // could pass for it.
    const QByteArray replacement = randomBytes(5000);
    const QString step = QStringLiteral("PUT onto the existing object");
    const Reply replaced = co_await session.uploadStandard("PUT", name, replacement);
    if (!session.expectStatus(step, replaced, 200, Relied) || !expectKey(session, step, replaced, name))
        co_return;
    co_await session.expectStored(QStringLiteral("GET of the object: the new bytes"), name, replacement,
                                  Relied);
}

QCoro::Task<> standardLargest(ProbeSession &session)
{
    // The largest archive the program sends by a standard upload; larger ones go resumable.
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(kChunk);
    // Exactly one chunk, the upper edge of the standard route: one byte more and the program would
    // take the resumable route.
    const QString step = QStringLiteral("POST of %1 bytes (6 MiB)").arg(kChunk);
    const Reply created = co_await session.uploadStandard("POST", name, content);
    if (!session.expectStatus(step, created, 200, Relied))
        co_return;
    co_await session.expectStored(QStringLiteral("GET of the object"), name, content, Relied);
}

QCoro::Task<> standardOverLimit(ProbeSession &session)
{
    const QString name = session.newObjectName();
    // Needs a known limit. runCase keeps the case from starting when the limit is 0 or less, since
    // 0 would make this a one-byte upload that nothing refuses. The body is built whole in memory:
    // a limit of 52428800 means 52428801 bytes.
    const qint64 size = session.target().standardLimit + 1;
    const QString step = QStringLiteral("POST of %1 bytes, one over the standard upload limit").arg(size);
    const Reply refused = co_await session.uploadStandard("POST", name, randomBytes(size));
    session.expectRefusal(step, refused, Relied);
    // The program tells a refusal for size by this code.
    session.expectMember(step, refused, QStringLiteral("statusCode"), QStringLiteral("413"), Relied);
    expectStorageError(session, step, refused, "413", "Payload too large",
                       "The object exceeded the maximum allowed size");
    // A refusal could still leave a partial object behind, so the name is looked up as well.
    co_await session.expectAbsent(QStringLiteral("HEAD after the refusal: nothing stored"), name, Relied);
}

QCoro::Task<> resumableNew(ProbeSession &session)
{
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(kResumableSize);
    const std::optional<QUrl> location = co_await createdUpload(
        session, QStringLiteral("POST /upload/resumable (x-upsert: false)"), name, content.size(), false);
    if (!location)
        co_return;
    // Asked before any byte is sent, to see that a new upload stands at offset 0 and can be
    // queried at once.
    const Reply fresh = co_await session.headUpload(*location, false);
    const QString freshStep = QStringLiteral("HEAD of the new upload");
    if (!session.expectStatus(freshStep, fresh, 200, Relied) || !expectOffset(session, freshStep, fresh, 0))
        co_return;
    session.expectHeader(freshStep, fresh, "Upload-Length", QByteArray::number(content.size()), Detail);
    session.expectHeader(freshStep, fresh, "Cache-Control", "no-store", Detail);

    const QString firstStep = QStringLiteral("PATCH of the first chunk");
    const Reply first = co_await session.patchUpload(*location, 0, content.left(kChunk), false);
    if (!session.expectStatus(firstStep, first, 204, Relied) ||
        !expectOffset(session, firstStep, first, kChunk))
        co_return;
    // The PATCH answer has already named this offset; a separate HEAD shows that the service also
    // kept it, which is what resuming depends on.
    const QString middleStep = QStringLiteral("HEAD between the chunks");
    const Reply middle = co_await session.headUpload(*location, false);
    if (!session.expectStatus(middleStep, middle, 200, Relied) ||
        !expectOffset(session, middleStep, middle, kChunk))
        co_return;
    // Sends what lies after the first chunk, 307200 bytes in one PATCH. The first chunk was sent
    // by hand above so that a HEAD could come between the two.
    if (!co_await sendRest(session, *location, content, kChunk, false, QStringLiteral("x-upsert: false")))
        co_return;
    co_await session.expectStored(QStringLiteral("GET of the object"), name, content, Relied);
    // The program goes by the size that HEAD reports, so it is checked apart from the downloaded
    // bytes.
    const Reply head = co_await session.headObject(name);
    session.expectHeader(QStringLiteral("HEAD of the object"), head, "Content-Length",
                         QByteArray::number(content.size()), Relied);
}

QCoro::Task<> resumableResume(ProbeSession &session)
{
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(kResumableSize);
    const std::optional<QUrl> location = co_await createdUpload(
        session, QStringLiteral("POST /upload/resumable (x-upsert: false)"), name, content.size(), false);
    if (!location)
        co_return;
    // The connection breaks a third of the way into the first chunk.
    const qint64 cut = kChunk / 3;
    // The whole chunk is given along with the byte count at which to break off, 2097152 of
    // 6291456. The reply is dropped: the case goes by what the service reports afterwards.
    co_await session.patchUpload(*location, 0, content.left(kChunk), false, cut);

    // The service may still be taking in what arrived: ask until it says the same twice.
    const QString step = QStringLiteral("HEAD after the broken PATCH");
    // Declared outside the loop because the checks after it judge the last answer received.
    Reply head;
    std::optional<QByteArray> offset;
    // At most 40 questions with 250 ms after each, so about ten seconds of waiting. If the offset
    // never settles, the last one seen is used.
    for (int attempt = 0; attempt < 40; ++attempt) {
        head = co_await session.headUpload(*location, false);
        // An error ends the asking at once; the status check after the loop records it.
        if (!head.success())
            break;
        const std::optional<QByteArray> now = head.header("Upload-Offset");
        // The first round has nothing to compare with, so at least two questions are asked. With
        // answers of 1048576, 2097152 and 2097152 the loop ends at the third. A missing header
        // never counts as a repeat.
        if (offset && now == offset)
            break;
        offset = now;
        co_await QCoro::sleepFor(250ms);
    }
    if (!session.expectStatus(step, head, 200, Relied))
        co_return;
    bool valid = false;
    // With no header the text is empty, the conversion fails and `valid` stays false, so a missing
    // offset is not mistaken for a reported 0.
    const qint64 reported = offset.value_or(QByteArray()).toLongLong(&valid);
    // Any offset in the range will do, 0 included: the service may have kept none of the broken
    // request. One outside it must not reach sendRest, which cuts the content at that position.
    if (!session.expect(step, QStringLiteral("an Upload-Offset from 0 to %1 (what was sent)").arg(kChunk),
                        offset ? QStringLiteral("Upload-Offset: %1").arg(QString::fromLatin1(*offset))
                               : QStringLiteral("no Upload-Offset header"),
                        valid && reported >= 0 && reported <= kChunk, Relied))
        co_return;
    // If 2097152 bytes were kept, the remaining 4501504 go in a single PATCH; if none were, two
    // are sent.
    if (!co_await sendRest(session, *location, content, reported, false,
                           QStringLiteral("resumed from the offset the service reported")))
        co_return;
    // Shows that the parts meet exactly: a byte lost or doubled at the break would change the
    // content.
    co_await session.expectStored(QStringLiteral("GET of the object"), name, content, Relied);
}

QCoro::Task<> resumableReupload(ProbeSession &session)
{
    const QString name = session.newObjectName();
    // The upload needs an object in its way: without one, x-upsert would make no difference and
    // the case would show nothing.
    if (!co_await placeObject(session, name, randomBytes(2048)))
        co_return;
    const QByteArray content = randomBytes(kResumableSize);
    const std::optional<QUrl> location = co_await createdUpload(
        session, QStringLiteral("POST /upload/resumable onto the object (x-upsert: true)"), name,
        content.size(), true);
    if (!location)
        co_return;
    const QString firstStep = QStringLiteral("PATCH of the first chunk (x-upsert: true)");
    // The flag goes with the creation, both PATCHes and the HEAD. The two cases after this one
    // show what happens when a PATCH goes without it.
    const Reply first = co_await session.patchUpload(*location, 0, content.left(kChunk), true);
    if (!session.expectStatus(firstStep, first, 204, Relied) ||
        !expectOffset(session, firstStep, first, kChunk))
        co_return;
    const QString middleStep = QStringLiteral("HEAD between the chunks (x-upsert: true)");
    const Reply middle = co_await session.headUpload(*location, true);
    if (!session.expectStatus(middleStep, middle, 200, Relied) ||
        !expectOffset(session, middleStep, middle, kChunk))
        co_return;
    if (!co_await sendRest(session, *location, content, kChunk, true, QStringLiteral("x-upsert: true")))
        co_return;
    // The stored object was 2048 bytes and the new one is 6598656, so finding the new bytes means
    // that the replacement happened when the upload completed.
    co_await session.expectStored(QStringLiteral("GET of the object: the new bytes"), name, content, Relied);
}

QCoro::Task<> lastPatchWithoutUpsert(ProbeSession &session)
{
    // The program never sends this: it shows that the request completing an upload decides
    // with its own x-upsert, which is why the program sends it on every request.
    const QString name = session.newObjectName();
    const QByteArray original = randomBytes(2048);
    if (!co_await placeObject(session, name, original))
        co_return;
    const QByteArray content = randomBytes(kResumableSize);
    const std::optional<QUrl> location = co_await createdUpload(
        session, QStringLiteral("POST /upload/resumable onto the object (x-upsert: true)"), name,
        content.size(), true);
    if (!location)
        co_return;
    const QString firstStep = QStringLiteral("PATCH of the first chunk (x-upsert: true)");
    const Reply first = co_await session.patchUpload(*location, 0, content.left(kChunk), true);
    // Up to here the checks are Relied, since they only set the scene. What the case is about,
    // from the last PATCH on, is Detail, because the program itself sends no such request.
    if (!session.expectStatus(firstStep, first, 204, Relied) ||
        !expectOffset(session, firstStep, first, kChunk))
        co_return;
    const QString lastStep = QStringLiteral("last PATCH without x-upsert");
    // std::nullopt leaves the header out, which is not the same request as sending x-upsert:
    // false.
    const Reply last = co_await session.patchUpload(*location, kChunk, content.mid(kChunk), std::nullopt);
    session.expectStatus(lastStep, last, 409, Detail);
    // The resumable routes answer with the bare text, where the object routes send a JSON error,
    // so the body is compared as a whole.
    session.expectBody(lastStep, last, "The resource already exists", Detail);
    co_await session.expectStored(QStringLiteral("GET after the refusal: the object as it was"), name,
                                  original, Detail);
    // The refused bytes are not kept: the upload stands where it stood before that request.
    const QString afterStep = QStringLiteral("HEAD of the upload after the refusal");
    const Reply after = co_await session.headUpload(*location, true);
    session.expectStatus(afterStep, after, 200, Detail);
    session.expectHeader(afterStep, after, "Upload-Offset", QByteArray::number(kChunk), Detail);
    const QString againStep = QStringLiteral("the same last PATCH with x-upsert: true");
    // The same bytes from the same offset, now with the flag. Success shows that the refusal did
    // not use up the upload, and that the missing header was the only obstacle.
    const Reply again = co_await session.patchUpload(*location, kChunk, content.mid(kChunk), true);
    session.expectStatus(againStep, again, 204, Detail);
    co_await session.expectStored(QStringLiteral("GET after it: the new bytes"), name, content, Detail);
}

QCoro::Task<> firstPatchWithoutUpsert(ProbeSession &session)
{
    // The service asks again on every PATCH whether the request may write the object: one
    // without x-upsert: true onto an existing object is refused before any byte is taken.
    const QString name = session.newObjectName();
    const QByteArray original = randomBytes(2048);
    if (!co_await placeObject(session, name, original))
        co_return;
    const QByteArray content = randomBytes(kResumableSize);
    const std::optional<QUrl> location = co_await createdUpload(
        session, QStringLiteral("POST /upload/resumable onto the object (x-upsert: true)"), name,
        content.size(), true);
    if (!location)
        co_return;
    const QString step = QStringLiteral("first PATCH without x-upsert");
    // The upload was created with x-upsert: true, so a refusal here shows that the creation's flag
    // does not carry over to a PATCH.
    const Reply first = co_await session.patchUpload(*location, 0, content.left(kChunk), std::nullopt);
    session.expectStatus(step, first, 409, Detail);
    session.expectBody(step, first, "The resource already exists", Detail);
    const QString afterStep = QStringLiteral("HEAD of the upload after the refusal");
    const Reply after = co_await session.headUpload(*location, true);
    session.expectStatus(afterStep, after, 200, Detail);
    // Offset 0 after the refusal shows that nothing of the chunk was kept, although it was sent in
    // full.
    session.expectHeader(afterStep, after, "Upload-Offset", "0", Detail);
    co_await session.expectStored(QStringLiteral("GET after the refusal: the object as it was"), name,
                                  original, Detail);
}

QCoro::Task<> objectAppearsMeanwhile(ProbeSession &session)
{
    // A run that found no object must not replace one that another writer stored meanwhile.
    const QString name = session.newObjectName();
    const QByteArray content = randomBytes(kResumableSize);
    const std::optional<QUrl> location = co_await createdUpload(
        session, QStringLiteral("POST /upload/resumable (x-upsert: false)"), name, content.size(), false);
    if (!location)
        co_return;
    // The order matters: the upload is created while the name is still free, and the object is put
    // there afterwards. The other way round the creation itself would be refused, which is the
    // case resumableOntoExisting.
    const QByteArray other = randomBytes(2048);
    if (!co_await placeObject(session, name, other))
        co_return;
    const QString step = QStringLiteral("PATCH (x-upsert: false) after the object appeared");
    const Reply first = co_await session.patchUpload(*location, 0, content.left(kChunk), false);
    // The program relies only on the PATCH not succeeding; the particular status and text are
    // Details.
    session.expectNoSuccess(step, first, Relied);
    session.expectStatus(step, first, 409, Detail);
    session.expectBody(step, first, "The resource already exists", Detail);
    // Relied, because this is the harm the case guards against: the other writer's object lost to
    // an upload begun earlier.
    co_await session.expectStored(QStringLiteral("GET after the refusal: the other writer's object"), name,
                                  other, Relied);
}

QCoro::Task<> resumableOntoExisting(ProbeSession &session)
{
    // A run that found no object sends x-upsert: false, so that one appearing meanwhile stays.
    const QString name = session.newObjectName();
    const QByteArray original = randomBytes(2048);
    if (!co_await placeObject(session, name, original))
        co_return;
    const QString step = QStringLiteral("POST /upload/resumable onto the object (x-upsert: false)");
    // Only the length is announced here. The refusal comes at creation, so no content is made or
    // sent.
    const Reply created = co_await session.createUpload(name, kResumableSize, false);
    session.expectRefusal(step, created, Relied);
    session.expectStatus(step, created, 409, Detail);
    session.expectBody(step, created, "The resource already exists", Detail);
    co_await session.expectStored(QStringLiteral("GET after the refusal: the object as it was"), name,
                                  original, Relied);
}

QCoro::Task<> resumableOverLimit(ProbeSession &session)
{
    const qint64 limit = session.target().fileSizeLimit;
    // A limit of 0 or less stands for one that is not known. With 52428800 the announced length is
    // 52428801; without a limit it is 5 TiB. Nothing of that size is built, as creating an upload
    // sends the length and no content.
    const qint64 length = limit > 0 ? limit + 1 : kBeyondAnyLimit;
    const QString step =
        limit > 0
            ? QStringLiteral("POST /upload/resumable of %1 bytes, one over the file size limit").arg(length)
            : QStringLiteral("POST /upload/resumable of 5 TiB, over any file size limit");
    const Reply created = co_await session.createUpload(session.newObjectName(), length, false);
    // The program tells a refusal for size by this status.
    session.expectStatus(step, created, 413, Relied);
    // The line feed at the end belongs to the expected body; without it the comparison fails.
    session.expectBody(step, created, "Maximum size exceeded\n", Detail);
}

QCoro::Task<> wrongKey(ProbeSession &session)
{
    const QString key = ProbeSession::foreignKey();
    const QString listStep = QStringLiteral("GET /bucket with a key the project did not sign");
    // The listing shows that a foreign key cannot read, the upload below that it cannot write.
    // Neither result ends the case, so both are reported.
    const Reply listing = co_await session.listBuckets(key);
    session.expectRefusal(listStep, listing, Relied);
    expectStorageError(session, listStep, listing, "403", "Unauthorized", "signature verification failed");
    const QString name = session.newObjectName();
    const QString postStep = QStringLiteral("POST with a key the project did not sign");
    // The empty argument stands in the bucket's place, where missingBucket passes a name; it is
    // there so that the key can follow it.
    const Reply created = co_await session.uploadStandard("POST", name, randomBytes(1024), {}, key);
    session.expectRefusal(postStep, created, Relied);
    expectStorageError(session, postStep, created, "403", "Unauthorized", "signature verification failed");
    // Asked without the foreign key. With it, the lookup might be refused too, and that would look
    // much like an absent object.
    co_await session.expectAbsent(QStringLiteral("HEAD after the refusal: nothing stored"), name, Relied);
}

QCoro::Task<> missingBucket(ProbeSession &session)
{
    const QString bucket = session.missingBucket();
    const QString name = session.newObjectName();
    const Reply head = co_await session.headObject(name, bucket);
    // An answer to HEAD has no body, so the status is all there is to check. It is the same 400
    // that headAbsent expects, so this answer alone does not tell a missing bucket from a missing
    // object.
    session.expectStatus(QStringLiteral("HEAD in a bucket that does not exist"), head, 400, Detail);
    const QString postStep = QStringLiteral("POST into a bucket that does not exist");
    const Reply created = co_await session.uploadStandard("POST", name, randomBytes(1024), bucket);
    session.expectRefusal(postStep, created, Relied);
    // The object route wraps the real code: HTTP 400 with "404" in the body. The resumable route
    // below gives 404 as the HTTP status itself, with plain text, so the two need different
    // checks.
    expectStorageError(session, postStep, created, "404", "Bucket not found", "Bucket not found");
    const QString tusStep = QStringLiteral("POST /upload/resumable into a bucket that does not exist");
    const Reply upload = co_await session.createUpload(name, kResumableSize, false, bucket);
    session.expectRefusal(tusStep, upload, Relied);
    session.expectStatus(tusStep, upload, 404, Detail);
    session.expectBody(tusStep, upload, "Bucket not found", Detail);
}

QCoro::Task<> listingRefused(ProbeSession &session)
{
    // Object names hold the identifiers, which are the shops' secrets.
    const QString step =
        QStringLiteral("POST /object/list/%1 with the anonymous key").arg(session.target().bucket);
    // Uses the session's default key, as no other is passed: the refusal has to hold for the key
    // the program carries, not just for a wrong one.
    const Reply listing = co_await session.listObjects();
    session.expectRefusal(step, listing, Relied);
    expectStorageError(session, step, listing, "403", "Unauthorized",
                       "permission denied for function search");
}

QCoro::Task<> foreignNameRefused(ProbeSession &session)
{
    // The public key stores nothing but the program's objects.
    const QString name = session.foreignObjectName();
    const QString postStep = QStringLiteral("POST of %1").arg(name);
    // The name is tried by each of the three ways to write an object: POST, PUT and the creation
    // of a resumable upload. A rule that covers only some of them would leave a way in.
    const Reply created = co_await session.uploadStandard("POST", name, randomBytes(1024));
    session.expectRefusal(postStep, created, Relied);
    expectStorageError(session, postStep, created, "403", "Unauthorized",
                       "new row violates row-level security policy");
    const QString putStep = QStringLiteral("PUT of %1").arg(name);
    const Reply replaced = co_await session.uploadStandard("PUT", name, randomBytes(1024));
    session.expectRefusal(putStep, replaced, Relied);
    expectStorageError(session, putStep, replaced, "403", "Unauthorized",
                       "new row violates row-level security policy");
    const QString tusStep = QStringLiteral("POST /upload/resumable of %1").arg(name);
    const Reply upload = co_await session.createUpload(name, kResumableSize, true);
    session.expectRefusal(tusStep, upload, Relied);
    session.expectStatus(tusStep, upload, 403, Detail);
    session.expectBody(tusStep, upload, "new row violates row-level security policy", Detail);
    // One lookup at the end covers the three attempts, since they share the name. If an object is
    // found, the refusal checks above tell which request let it through.
    co_await session.expectAbsent(QStringLiteral("HEAD after the refusals: nothing stored"), name, Relied);
}

} // namespace

const std::vector<Case> &requestCases()
{
    // Built once, at the first call, and kept until the program ends, so references to its entries
    // stay valid while a case is suspended. The id is more than a label: runCase compares it with
    // "standard-over-limit", so renaming that entry means changing it there too.
    static const std::vector<Case> cases{
        {QStringLiteral("bucket-list"), QStringLiteral("the bucket list (the program's connection test)"),
         bucketList},
        {QStringLiteral("head-absent"), QStringLiteral("HEAD of an object that does not exist"), headAbsent},
        {QStringLiteral("head-present"), QStringLiteral("HEAD of an existing object"), headPresent},
        {QStringLiteral("ranged-tail"),
         QStringLiteral("the end of an object read back (the program's check of its copy)"), rangedTail},
        {QStringLiteral("post-new"), QStringLiteral("standard upload (POST) of a new object"), postNew},
        {QStringLiteral("post-existing"), QStringLiteral("standard upload (POST) onto an existing object"),
         postExisting},
        {QStringLiteral("put-existing"), QStringLiteral("standard update (PUT) of an existing object"),
         putExisting},
        {QStringLiteral("standard-largest"),
         QStringLiteral("standard upload of 6 MiB, the largest the program sends so"), standardLargest},
        {QStringLiteral("standard-over-limit"),
         QStringLiteral("standard upload over the standard upload limit"), standardOverLimit},
        {QStringLiteral("resumable-new"),
         QStringLiteral("resumable upload of a new object: create, HEAD, PATCH"), resumableNew},
        {QStringLiteral("resumable-resume"),
         QStringLiteral("resumable upload resumed from the reported offset after a broken PATCH"),
         resumableResume},
        {QStringLiteral("resumable-reupload"),
         QStringLiteral("resumable re-upload onto an existing object, x-upsert on every request"),
         resumableReupload},
        {QStringLiteral("resumable-last-patch-without-upsert"),
         QStringLiteral("resumable re-upload whose completing PATCH lacks x-upsert"), lastPatchWithoutUpsert},
        {QStringLiteral("resumable-first-patch-without-upsert"),
         QStringLiteral("resumable re-upload whose first PATCH lacks x-upsert"), firstPatchWithoutUpsert},
        {QStringLiteral("resumable-object-appears-meanwhile"),
         QStringLiteral("resumable upload of a new object that another writer stores meanwhile"),
         objectAppearsMeanwhile},
        {QStringLiteral("resumable-onto-existing"),
         QStringLiteral("resumable upload created with x-upsert: false onto an existing object"),
         resumableOntoExisting},
        {QStringLiteral("resumable-over-limit"), QStringLiteral("resumable upload over the file size limit"),
         resumableOverLimit},
        {QStringLiteral("wrong-key"), QStringLiteral("requests with a key the project did not sign"),
         wrongKey},
        {QStringLiteral("missing-bucket"), QStringLiteral("requests to a bucket that does not exist"),
         missingBucket},
        {QStringLiteral("listing-refused"), QStringLiteral("anonymous listing of the bucket is refused"),
         listingRefused},
        {QStringLiteral("foreign-name-refused"),
         QStringLiteral("the anonymous key stores no object of another name"), foreignNameRefused},
    };
    return cases;
}

QCoro::Task<CaseResult> runCase(const Case &item, Target target)
{
    CaseResult result;
    // Has to come before the target is moved into the session below, after which its fields may no
    // longer be read. A case left out this way carries a reason and no checks, which keeps it
    // apart from one that failed.
    if (item.id == u"standard-over-limit" && target.standardLimit <= 0) {
        result.notRun =
            QStringLiteral("the project's standard upload limit is not known (--standard-limit SIZE; "
                           "the case sends one byte more than that)");
        co_return result;
    }
    // The session writes its findings into `result`, which is therefore declared first and
    // outlives it.
    ProbeSession session(std::move(target), item.id, result);
    // An exception becomes a failed Relied check, so the findings made before it are kept and the
    // caller still gets a result. The language allows no co_await inside a catch block, so
    // whatever is added to the handler has to be an ordinary call.
    try {
        co_await item.run(session);
    } catch (const std::exception &error) {
        session.expect(QStringLiteral("the case"), QStringLiteral("run to its end"),
                       QStringLiteral("stopped: ") + QString::fromUtf8(error.what()), false, Weight::Relied);
    }
    co_return result;
}

QCoro::Task<Removal> removeObjects(Target target, QStringList names)
{
    CaseResult scratch;
    // A session cannot be made without a CaseResult to write to; this one is thrown away, as the
    // outcome is told by the Removal.
    ProbeSession session(std::move(target), QStringLiteral("cleanup"), scratch);
    Removal removal;
    for (const QString &name : names) {
        // The answer to the deletion is ignored: the HEAD after it decides. An object that was
        // already gone thus counts as removed, and a deletion that claims success but leaves the
        // object is found out.
        co_await session.deleteObject(name);
        const Reply head = co_await session.headObject(name);
        // No answer means that nothing is known, so the name goes to `unchecked`. Of the answers,
        // 400 and 404 mean gone and add nothing; any other, a 200 as well as a 500, puts the name
        // in `left`.
        if (!head.answered())
            removal.unchecked << name;
        else if (head.status != 400 && head.status != 404)
            removal.left << name;
    }
    co_return removal;
}

QCoro::Task<QString> unreachable(Target target)
{
    CaseResult scratch;
    ProbeSession session(std::move(target), QStringLiteral("reach"), scratch);
    const Reply listing = co_await session.listBuckets();
    // An empty string means that the service was reached. Any HTTP answer counts, even a refusal
    // such as 403, since only the connection is in question; otherwise the text says why there was
    // none.
    co_return listing.answered() ? QString() : listing.failure;
}

QString newRunTag()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    // The bound is the number of characters in the alphabet, 26 letters and 10 digits, so the
    // index runs from 0 to 35 and never reaches the terminating null. Ten draws give 36^10, about
    // 3.7 million billion tags, which makes two equal ones very unlikely. A change to the alphabet
    // has to change the bound with it.
    for (int i = 0; i < 10; ++i)
        tag += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return tag;
}

} // namespace conformance
