#include "probe_session.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>

namespace conformance {

namespace {

// Nothing moving on a request for this long ends it.
constexpr std::chrono::milliseconds kStall{60'000};

// Called only when the caller's optional holds a value, so the x-upsert header has three states:
// absent, "true" and "false".
QByteArray upsertValue(bool upsert)
{
    return upsert ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

QString shown(QString text, qsizetype limit)
{
    if (text.size() > limit)
        text = text.left(limit) + QStringLiteral("…");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

// Checks of the other weight are passed over, so a case with no check of this weight agrees.
bool CaseResult::agrees(Weight weight) const
{
    return std::all_of(checks.begin(), checks.end(),
                       [weight](const Check &check) { return check.weight != weight || check.agrees; });
}

ProbeSession::ProbeSession(Target target, QString stem, CaseResult &result)
    : _target(std::move(target)), _stem(std::move(stem)), _result(result)
{
}

// The name is recorded whether or not an upload follows, since a request that seems to fail may
// still have stored something. The counter is raised first and shared with foreignObjectName():
// the first name of a session ends in "-1", and a foreign one made next ends in "-2.bin".
QString ProbeSession::newObjectName()
{
    const QString name =
        QStringLiteral("korvane_data_conformance-%1-%2-%3").arg(_target.runTag, _stem).arg(++_names);
    _result.objects << name;
    return name;
}

QString ProbeSession::foreignObjectName()
{
    const QString name = QStringLiteral("conformance-%1-%2-%3.bin").arg(_target.runTag, _stem).arg(++_names);
    _result.objects << name;
    return name;
}

// Gives the same name at each call within a run. Nothing is recorded, as names in this bucket are
// not for the clean-up.
QString ProbeSession::missingBucket() const
{
    return _target.bucket + QStringLiteral("-missing-") + _target.runTag;
}

QUrl ProbeSession::storageUrl(const QString &path) const
{
    QString base = _target.url;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/storage/v1") + path);
}

// The name is percent-encoded so that it stays one path segment: "a/b" becomes "a%2Fb", and a "?"
// or "#" can't end the path.
QUrl ProbeSession::objectUrl(const QString &name, const QString &bucket) const
{
    return storageUrl(QStringLiteral("/object/") + (bucket.isEmpty() ? _target.bucket : bucket) +
                      QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

// Builds a well-formed JWT: header and payload in unpadded base64url, joined by a dot, then an
// HMAC-SHA256 over exactly that text. Its expiry lies decades ahead, so a refusal points to the
// signature and not to an outdated key.
QString ProbeSession::foreignKey()
{
    const auto encode = [](const QByteArray &bytes) -> QByteArray {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // Eight 32-bit words make the 32 bytes of the HMAC secret. They are drawn anew at each call
    // and kept nowhere, so the project can't hold the matching secret.
    quint32 secret[8];
    QRandomGenerator::system()->fillRange(secret);
    const QByteArray signedPart =
        encode(R"({"alg":"HS256","typ":"JWT"})") + '.' +
        encode(R"({"iss":"supabase","role":"anon","iat":1700000000,"exp":2500000000})");
    const QByteArray signature = QMessageAuthenticationCode::hash(
        signedPart, QByteArray(reinterpret_cast<const char *>(secret), sizeof secret),
        QCryptographicHash::Sha256);
    return QString::fromLatin1(signedPart + '.' + encode(signature));
}

// The same key goes into both headers; an empty argument picks the target's. KORVANE_VERSION must
// be a string literal set by the build, as it is joined to the text at compile time.
Headers ProbeSession::keyHeaders(const QString &key) const
{
    const QByteArray value = (key.isEmpty() ? _target.anonKey : key).toUtf8();
    return {{"apikey", value},
            {"Authorization", "Bearer " + value},
            {"X-Client-Info", QByteArrayLiteral("korvane-cloud-sync/" KORVANE_VERSION)}};
}

// The one way out to the network. Arguments are taken by value and moved on, so nothing refers to
// a caller's temporaries while the exchange is suspended.
QCoro::Task<Reply> ProbeSession::send(QByteArray method, QUrl url, Headers headers, QByteArray body,
                                      qint64 cutAfter)
{
    co_return co_await RawExchange::run(std::move(method), std::move(url), std::move(headers),
                                        std::move(body), cutAfter, kStall);
}

QCoro::Task<Reply> ProbeSession::listBuckets(QString key)
{
    co_return co_await send("GET", storageUrl(QStringLiteral("/bucket")), keyHeaders(key));
}

// An answer to HEAD carries no body, so checks on it can rest only on the status and the headers.
QCoro::Task<Reply> ProbeSession::headObject(QString name, QString bucket)
{
    Headers headers = keyHeaders({});
    headers.emplaceBack("Content-Type", "application/json");
    co_return co_await send("HEAD", objectUrl(name, bucket), headers);
}

QCoro::Task<Reply> ProbeSession::uploadStandard(QByteArray method, QString name, QByteArray content,
                                                QString bucket, QString key)
{
    // The program's form: the cache time first (the service applies it only there), then the
    // file under an empty field name, named by the archive's local path.
    quint32 random[4];
    // 16 random bytes give 32 hex digits, so the boundary will practically never occur inside the
    // content, where it would end the file part early.
    QRandomGenerator::system()->fillRange(random);
    const QByteArray boundary =
        "korvane-" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    const QByteArray delimiter = "--" + boundary;
    QByteArray body;
    // Room for the content and the form's framing, so that a large body is not copied again as it
    // grows.
    body.reserve(content.size() + 512);
    body += delimiter + "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n";
    body += delimiter +
            "\r\nContent-Disposition: form-data; name=\"\"; "
            "filename=\"/home/shop/Documents/Korvane Cloud Sync/temp/data_20250314_090507.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\n";
    body += content;
    // The line break before the delimiter belongs to the delimiter, not to the file, so the file
    // part is exactly the content. The two dashes after it close the form.
    body += "\r\n" + delimiter + "--\r\n";
    Headers headers = keyHeaders(key);
    headers.emplaceBack("Content-Type", "multipart/form-data; boundary=" + boundary);
    headers.emplaceBack("x-upsert", "false");
    co_return co_await send(method, objectUrl(name, bucket), headers, body);
}

// Opens a resumable (tus) upload: it declares the total length and sends no content. The answer's
// Location header is the address that patchUpload() and headUpload() take.
QCoro::Task<Reply> ProbeSession::createUpload(QString name, qint64 length, std::optional<bool> upsert,
                                              QString bucket)
{
    // One metadata entry: the key, a space and the value in base64, so "3600" is sent as
    // "MzYwMA==". Entries are separated by commas, and the encoding keeps commas or non-ASCII
    // characters in a name from breaking the list.
    const auto field = [](const char *key, const QByteArray &value) -> QByteArray {
        return QByteArray(key) + ' ' + value.toBase64();
    };
    Headers headers = keyHeaders({});
    headers.emplaceBack("Tus-Resumable", "1.0.0");
    headers.emplaceBack("Upload-Length", QByteArray::number(length));
    if (upsert)
        headers.emplaceBack("x-upsert", upsertValue(*upsert));
    headers.append({"Upload-Metadata",
                    field("bucketName", (bucket.isEmpty() ? _target.bucket : bucket).toUtf8()) + ',' +
                        field("objectName", name.toUtf8()) + ',' + field("contentType", "application/zip") +
                        ',' + field("cacheControl", "3600")});
    co_return co_await send("POST", storageUrl(QStringLiteral("/upload/resumable")), headers);
}

QCoro::Task<Reply> ProbeSession::patchUpload(QUrl location, qint64 offset, QByteArray bytes,
                                             std::optional<bool> upsert, qint64 cutAfter)
{
    Headers headers = keyHeaders({});
    headers.emplaceBack("Tus-Resumable", "1.0.0");
    if (upsert)
        headers.emplaceBack("x-upsert", upsertValue(*upsert));
    // The position in the whole file where these bytes start; it must match what the server
    // already holds. After one full chunk of 6 << 20 bytes, the next starts at 6291456.
    headers.emplaceBack("Upload-Offset", QByteArray::number(offset));
    headers.emplaceBack("Content-Type", "application/offset+octet-stream");
    co_return co_await send("PATCH", location, headers, bytes, cutAfter);
}

// Asks how far an upload has come: in tus the answer's Upload-Offset says where the next
// patchUpload() must start, for instance after a connection was cut.
QCoro::Task<Reply> ProbeSession::headUpload(QUrl location, std::optional<bool> upsert)
{
    Headers headers = keyHeaders({});
    headers.emplaceBack("Tus-Resumable", "1.0.0");
    if (upsert)
        headers.emplaceBack("x-upsert", upsertValue(*upsert));
    co_return co_await send("HEAD", location, headers);
}

QCoro::Task<Reply> ProbeSession::download(QString name)
{
    co_return co_await send("GET", objectUrl(name, {}), keyHeaders({}));
}

QCoro::Task<Reply> ProbeSession::downloadRange(QString name, qint64 first, qint64 last)
{
    Headers headers = keyHeaders({});
    headers.emplaceBack("Range", "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last));
    co_return co_await send("GET", objectUrl(name, {}), headers);
}

// Asks for at most 100 entries from the start, so in a fuller bucket a name missing from the
// answer may still exist.
QCoro::Task<Reply> ProbeSession::listObjects()
{
    Headers headers = keyHeaders({});
    headers.emplaceBack("Content-Type", "application/json");
    co_return co_await send("POST", storageUrl(QStringLiteral("/object/list/") + _target.bucket), headers,
                            QByteArrayLiteral(R"({"prefix":"","limit":100,"offset":0})"));
}

// Leaves the name in the result's list, so the clean-up after the cases covers it whatever the
// answer here.
QCoro::Task<Reply> ProbeSession::deleteObject(QString name)
{
    co_return co_await send("DELETE", objectUrl(name, {}), keyHeaders({}));
}

// Agreeing checks are recorded too. The verdict is handed back so that a case can stop when later
// steps depend on this one.
bool ProbeSession::expect(const QString &step, const QString &expected, const QString &got, bool agrees,
                          Weight weight)
{
    _result.checks.append(Check{step, expected, got, weight, agrees});
    return agrees;
}

bool ProbeSession::expectStatus(const QString &step, const Reply &reply, int status, Weight weight)
{
    return expect(step, QStringLiteral("HTTP %1").arg(status), describe(reply), reply.status == status,
                  weight);
}

// The statuses are joined for the report: 400 and 404 read "HTTP 400 or 404".
bool ProbeSession::expectStatusIn(const QString &step, const Reply &reply, const QList<int> &statuses,
                                  Weight weight)
{
    QStringList names;
    for (const int status : statuses)
        names << QString::number(status);
    return expect(step, QStringLiteral("HTTP %1").arg(names.join(QStringLiteral(" or "))), describe(reply),
                  statuses.contains(reply.status), weight);
}

bool ProbeSession::expectSuccess(const QString &step, const Reply &reply, Weight weight)
{
    return expect(step, QStringLiteral("a success (HTTP 2xx)"), describe(reply), reply.success(), weight);
}

// Needs a real answer: a broken connection or a time-out does not count as a refusal here, while
// expectNoSuccess() accepts it.
bool ProbeSession::expectRefusal(const QString &step, const Reply &reply, Weight weight)
{
    return expect(step, QStringLiteral("a refusal (an answer outside HTTP 2xx)"), describe(reply),
                  reply.answered() && !reply.success(), weight);
}

bool ProbeSession::expectNoSuccess(const QString &step, const Reply &reply, Weight weight)
{
    return expect(step, QStringLiteral("no success (a refusal, or the connection broken off)"),
                  describe(reply), !reply.success(), weight);
}

// Only a string member can agree: the number 404 does not match "404", and a missing member shows
// the whole answer instead. The comparison uses the full text; the cut to 120 characters is for
// display.
bool ProbeSession::expectMember(const QString &step, const Reply &reply, const QString &member,
                                const QString &value, Weight weight)
{
    const QJsonValue found = reply.json().value(member);
    const QString got = found.isString()
                            ? QStringLiteral("\"%1\": \"%2\"").arg(member, shown(found.toString(), 120))
                            : describe(reply);
    return expect(step, QStringLiteral("\"%1\": \"%2\"").arg(member, value), got,
                  found.isString() && found.toString() == value, weight);
}

// Compares whole bodies byte for byte. Without the test for an answer, a failed exchange with
// nothing received would match an empty expected body.
bool ProbeSession::expectBody(const QString &step, const Reply &reply, const QByteArray &body, Weight weight)
{
    return expect(step, QStringLiteral("the body \"%1\"").arg(shown(QString::fromUtf8(body), 120)),
                  describe(reply), reply.answered() && reply.body == body, weight);
}

bool ProbeSession::expectHeader(const QString &step, const Reply &reply, const QByteArray &name,
                                const QByteArray &value, Weight weight)
{
    const std::optional<QByteArray> found = reply.header(name);
    const QString header = QString::fromLatin1(name);
    // Three outcomes are told apart for the report: no answer, the header with its value, or an
    // answer without that header. In the comparison below a missing header never equals a value,
    // not even an empty one.
    const QString got = !reply.answered() ? describe(reply)
                        : found
                            ? QStringLiteral("%1: %2").arg(header, shown(QString::fromLatin1(*found), 120))
                            : QStringLiteral("no %1 header (%2)").arg(header, describe(reply));
    return expect(step, QStringLiteral("%1: %2").arg(header, QString::fromLatin1(value)), got, found == value,
                  weight);
}

QCoro::Task<bool> ProbeSession::expectStored(QString step, QString name, QByteArray content, Weight weight)
{
    const Reply stored = co_await download(name);
    const QString expected = QStringLiteral("the object holds the %1 bytes sent").arg(content.size());
    if (!stored.success())
        co_return expect(step, expected, describe(stored), false, weight);
    if (stored.body == content)
        co_return expect(step, expected, QStringLiteral("the same %1 bytes").arg(content.size()), true,
                         weight);
    // This form stops at the end of the shorter side, so a truncated object is handled too.
    // Offsets count from 0: "abcxef" stored for "abcdef" differs from byte 3 on, and so does a
    // stored "abc".
    const auto mismatch =
        std::mismatch(stored.body.begin(), stored.body.end(), content.begin(), content.end());
    co_return expect(step, expected,
                     QStringLiteral("%1 bytes, different from byte %2 on")
                         .arg(stored.body.size())
                         .arg(mismatch.first - stored.body.begin()),
                     false, weight);
}

// Only 400 and 404 count as absent. Another refusal, such as 403, or no answer at all leaves the
// question open and is recorded as differing.
QCoro::Task<bool> ProbeSession::expectAbsent(QString step, QString name, Weight weight)
{
    const Reply head = co_await headObject(name);
    co_return expect(step, QStringLiteral("no such object (HTTP 400 or 404 to a HEAD)"), describe(head),
                     head.status == 400 || head.status == 404, weight);
}

QString ProbeSession::describe(const Reply &reply) const
{
    QString text;
    if (!reply.answered()) {
        text = QStringLiteral("no answer: ") + reply.failure;
    } else {
        text = QStringLiteral("HTTP %1").arg(reply.status);
        if (!reply.body.isEmpty())
            text += QStringLiteral(", ") + shown(QString::fromUtf8(reply.body), 160);
    }
    // The guard matters because an empty search text would match at every position and fill the
    // line with "[key]".
    if (!_target.anonKey.isEmpty())
        text.replace(_target.anonKey, QStringLiteral("[key]"));
    return text;
}

} // namespace conformance
