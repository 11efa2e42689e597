#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "raw_exchange.h"

#include <optional>

namespace conformance {

// The Storage service of one project, as the program is built to reach it.
struct Target {
    QString url; // the project's URL, without "/storage/v1"
    QString anonKey;
    QString bucket = QStringLiteral("Korvane");
    // The project's limits, when known (0: not known): the largest standard upload, and the
    // largest file at all (what bounds a resumable upload).
    qint64 standardLimit = 0;
    qint64 fileSizeLimit = 0;
    // Makes this run's object names its own: letters and digits only.
    QString runTag;
};

// Whether the program depends on an answer, or it is only how the real service answers.
enum class Weight { Relied, Detail };

struct Check {
    QString step;
    QString expected;
    QString got;
    Weight weight = Weight::Relied;
    bool agrees = false;
};

struct CaseResult {
    QList<Check> checks;
    // Names the case may have left in the bucket.
    QStringList objects;
    // Set when the case could not be run against this target, with the reason.
    QString notRun;

    bool agrees(Weight weight) const;
    bool allAgree() const { return agrees(Weight::Relied) && agrees(Weight::Detail); }
};

// The requests of the cases, each as the program sends it, and what the case makes of the
// answers. Every request has a deadline: nothing moving for a minute ends it.
class ProbeSession {
public:
    // The size of a resumable upload's chunks, and the largest file the program sends by a
    // standard upload.
    static constexpr qint64 kChunkSize = qint64(6) << 20;

    // `stem` goes into the names of this session's objects (letters, digits and '-').
    ProbeSession(Target target, QString stem, CaseResult &result);

    const Target &target() const { return _target; }

    // A new object name of the program's form ("korvane_data_" + an identifier), kept in the
    // case's list of names to remove.
    QString newObjectName();
    // A new name that the program would never use.
    QString foreignObjectName();
    // A bucket that no project of this program has.
    QString missingBucket() const;

    QUrl storageUrl(const QString &path) const;
    // A key signed by someone else, of the form of a real one.
    static QString foreignKey();

    QCoro::Task<Reply> send(QByteArray method, QUrl url, Headers headers, QByteArray body = {},
                            qint64 cutAfter = -1);

    // The program's requests. An empty key is the target's; an empty bucket the target's.
    QCoro::Task<Reply> listBuckets(QString key = {});
    QCoro::Task<Reply> headObject(QString name, QString bucket = {});
    QCoro::Task<Reply> uploadStandard(QByteArray method, QString name, QByteArray content,
                                      QString bucket = {}, QString key = {});
    QCoro::Task<Reply> createUpload(QString name, qint64 length, std::optional<bool> upsert,
                                    QString bucket = {});
    // `cutAfter` >= 0 breaks the connection once that many bytes of the body went out.
    QCoro::Task<Reply> patchUpload(QUrl location, qint64 offset, QByteArray bytes, std::optional<bool> upsert,
                                   qint64 cutAfter = -1);
    QCoro::Task<Reply> headUpload(QUrl location, std::optional<bool> upsert);
    QCoro::Task<Reply> download(QString name);
    // Bytes `first` to `last` of the object (a Range request), as the program reads back the end
    // of what it uploaded.
    QCoro::Task<Reply> downloadRange(QString name, qint64 first, qint64 last);
    QCoro::Task<Reply> listObjects();
    QCoro::Task<Reply> deleteObject(QString name);

    // Records a check; gives whether it agrees.
    bool expect(const QString &step, const QString &expected, const QString &got, bool agrees, Weight weight);
    bool expectStatus(const QString &step, const Reply &reply, int status, Weight weight);
    bool expectStatusIn(const QString &step, const Reply &reply, const QList<int> &statuses, Weight weight);
    bool expectSuccess(const QString &step, const Reply &reply, Weight weight);
    bool expectRefusal(const QString &step, const Reply &reply, Weight weight);
    // A refusal, or a connection broken off before the answer: what a client may see of a
    // refusal that comes while it is still sending (over TLS the answer can be lost).
    bool expectNoSuccess(const QString &step, const Reply &reply, Weight weight);
    bool expectMember(const QString &step, const Reply &reply, const QString &member, const QString &value,
                      Weight weight);
    bool expectBody(const QString &step, const Reply &reply, const QByteArray &body, Weight weight);
    bool expectHeader(const QString &step, const Reply &reply, const QByteArray &name,
                      const QByteArray &value, Weight weight);
    // The object holds exactly these bytes (downloaded and compared).
    QCoro::Task<bool> expectStored(QString step, QString name, QByteArray content, Weight weight);
    // A HEAD of the object tells the program that it does not exist.
    QCoro::Task<bool> expectAbsent(QString step, QString name, Weight weight);

    // A short, one-line description of an answer, with the key taken out.
    QString describe(const Reply &reply) const;

private:
    Headers keyHeaders(const QString &key) const;
    QUrl objectUrl(const QString &name, const QString &bucket) const;

    Target _target;
    QString _stem;
    CaseResult &_result;
    int _names = 0;
};

} // namespace conformance
