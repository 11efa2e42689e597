// docs/cloud-setup.sql on the real Storage server's own PostgreSQL (scripts/test starts the
// server), from a project as a new one is: applied twice, it gives the anonymous key what the
// program needs, objects of the program's names only, and no listing; the second run changes
// nothing and fails nothing. Not run where there is no real server.

#include "conformance_cases.h"
#include "support/await.h"
#include "support/real_storage.h"
#include "support/test_environment.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The source directory is compiled in, so the script is found from whatever directory the test is
// started in.
const QString kSetup = QStringLiteral(KORVANE_SOURCE_DIR "/docs/cloud-setup.sql");

} // namespace

// The tests share one real project, and some of them reset it, so those that rely on the
// documented policies call setUp first. Requests go out with the anonymous key, while resets,
// setup and inspection go through SQL. Object names are gathered in one list as the tests go and
// deleted together at the end.
class TestCloudSetupSql : public QObject {
    Q_OBJECT

    real_storage::Server server;
    conformance::Target target;
    QNetworkAccessManager network;
    // Names of objects the tests created or tried to create; cleanupTestCase deletes them.
    QStringList made;

    // Everything the setup decides: the bucket, the storage policies, who may run the functions.
    QString snapshot() const
    {
        // Each query is ordered, so that two snapshots of the same state are the same text. The
        // order of the three queries matters too: appliedTwiceToANewProject takes the first five
        // lines as one bucket and four policies, and the rest as functions.
        return real_storage::sql(
                   server, QStringLiteral("select id, name, public from storage.buckets order by id;"
                                          "select tablename, policyname, cmd, roles, qual, with_check "
                                          "from pg_policies where schemaname = 'storage' order by 1, 2;"
                                          "select p.proname, p.proacl from pg_proc p join pg_namespace n "
                                          "on n.oid = p.pronamespace where n.nspname = 'storage' and "
                                          "p.proname in ('search', 'search_v2', 'search_by_timestamp', "
                                          "'list_objects_with_delimiter', "
                                          "'list_multipart_uploads_with_delimiter') order by 1"))
            .out;
    }

    // Kept out of the private slots, or Qt Test would run it as a test of its own. In a
    // data-driven test it runs again for each row.
    void setUp()
    {
        const real_storage::SqlRun setup = real_storage::setUpAsDocumented(server);
        QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
    }

    // A JSON request to the Storage service with the anonymous key; the HTTP status and body.
    QPair<int, QByteArray> post(const QString &path, const QJsonObject &body)
    {
        QNetworkRequest request(QUrl(server.url + QStringLiteral("/storage/v1") + path));
        request.setRawHeader("apikey", server.anonKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + server.anonKey.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setTransferTimeout(60'000);
        // The lambda captures nothing and takes what it needs as parameters: a coroutine's frame
        // keeps its parameters, while captures would live in the lambda object. The request and
        // body are copied into the frame; the network manager is a member and outlives the call.
        const auto send = [](QNetworkAccessManager &network, QNetworkRequest request,
                             QByteArray body) -> QCoro::Task<QPair<int, QByteArray>> {
            // The caller of post() owns the reply, so the frame holds it until status and body
            // have been read. Without an HTTP answer the status attribute is empty and becomes 0,
            // which matches no expected status.
            std::unique_ptr<QNetworkReply> reply(network.post(request, body));
            co_await reply.get();
            co_return qMakePair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                reply->readAll());
        };
        return awaited(send(network, request, QJsonDocument(body).toJson(QJsonDocument::Compact)), 120s);
    }

    // The answers of one case, all of which must agree.
    void runCase(const QString &id)
    {
        const auto &cases = conformance::requestCases();
        const auto item = std::find_if(cases.begin(), cases.end(),
                                       [&id](const conformance::Case &each) { return each.id == id; });
        // An id that matches no case fails here, before the iterator is dereferenced.
        QVERIFY2(item != cases.end(), qPrintable(id));
        const conformance::CaseResult result = awaited(conformance::runCase(*item, target), 300s);
        // Recorded before the checks are judged, so that a case that fails still has its objects
        // deleted.
        made += result.objects;
        QStringList differing;
        for (const conformance::Check &check : result.checks)
            if (!check.agrees)
                differing
                    << QStringLiteral("%1: expected %2; got %3").arg(check.step, check.expected, check.got);
        // A case without a single check counts as failed, since it would have shown nothing.
        // Disagreements are collected first, so that one run reports them all.
        QVERIFY2(!result.checks.isEmpty() && differing.isEmpty(), qPrintable(differing.join(u'\n')));
    }

private Q_SLOTS:
    // Runs before the other slots and before their _data functions, which matters because
    // onlyTheProgramsNamesAreWritten_data builds its names from target.runTag.
    void initTestCase()
    {
        const std::optional<real_storage::Server> found = real_storage::fromEnvironment();
        QVERIFY(found);
        server = *found;
        QVERIFY2(!real_storage::psqlProgram().isEmpty(), "psql is needed (Debian package postgresql-client)");
        target.url = server.url;
        target.anonKey = server.anonKey;
        target.standardLimit = server.standardLimit;
        target.fileSizeLimit = server.fileSizeLimit;
        target.runTag = conformance::newRunTag();
    }

    void appliedTwiceToANewProject()
    {
        const real_storage::SqlRun reset = real_storage::resetToNewProject(server);
        QVERIFY2(reset.exitCode == 0, qPrintable(reset.err));
        const real_storage::SqlRun first = real_storage::sqlFile(server, kSetup);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        const QString afterFirst = snapshot();
        const real_storage::SqlRun second = real_storage::sqlFile(server, kSetup);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        // psql can exit with 0 after a failed statement unless ON_ERROR_STOP is set, so the error
        // output is searched as well.
        QVERIFY2(!second.err.contains(QStringLiteral("ERROR")), qPrintable(second.err));
        QCOMPARE(snapshot(), afterFirst);

        // The condition as PostgreSQL prints it back, cast included. It stands in for each %1
        // below: once for insert and twice for update, which tests both the old row and the new
        // one. The select policies do not restrict the name.
        const QString name = QStringLiteral("(name ~ '^korvane_data_[A-Za-z0-9._-]{1,128}$'::text)");
        // Sections 0 to 4 are the first five lines. A null column prints as nothing: an insert
        // policy has no qual, hence the two bars after its {anon}, and a select policy has no
        // with_check, hence the bar at its end.
        QCOMPARE(afterFirst.section(QLatin1Char('\n'), 0, 4),
                 QStringLiteral(
                     "Korvane|Korvane|f\n"
                     "buckets|korvane anon list bucket|SELECT|{anon}|(id = 'Korvane'::text)|\n"
                     "objects|korvane anon insert|INSERT|{anon}||((bucket_id = 'Korvane'::text) AND %1)\n"
                     "objects|korvane anon select|SELECT|{anon}|(bucket_id = 'Korvane'::text)|\n"
                     "objects|korvane anon update|UPDATE|{anon}|((bucket_id = 'Korvane'::text) AND %1)|"
                     "((bucket_id = 'Korvane'::text) AND %1)")
                     .arg(name));
        // None of the listing functions is left to the anonymous role or to everyone; a
        // signed-in user keeps what the project gave it.
        const QStringList acls = afterFirst.section(QLatin1Char('\n'), 5).trimmed().split(QLatin1Char('\n'));
        // One line for each function named in snapshot(). Without this count a function missing
        // from the project would go unnoticed by the loop.
        QCOMPARE(acls.size(), 5);
        for (const QString &acl : acls) {
            // An entry reads grantee=privileges/grantor, X being the right to execute. An empty
            // grantee means everyone, and such an entry is either first in the list, after the
            // brace, or later, after a comma.
            QVERIFY2(!acl.contains(QStringLiteral("anon=")) && !acl.contains(QStringLiteral("{=X")) &&
                         !acl.contains(QStringLiteral(",=X")),
                     qPrintable(acl));
            // This also catches a null list, which prints as nothing and means the default rights,
            // under which everyone may execute a function.
            QVERIFY2(acl.contains(QStringLiteral("authenticated=X")), qPrintable(acl));
        }
    }

    // What the program does with the anonymous key keeps working; listing and other names do not.
    void theProgramsRequestsPass_data()
    {
        QTest::addColumn<QString>("id");
        // Each id must be that of a case in conformance::requestCases(); it doubles as the row
        // name, so a single case can be chosen on the command line.
        for (const char *id : {"bucket-list", "head-absent", "head-present", "post-new", "post-existing",
                               "put-existing", "resumable-new", "resumable-resume", "resumable-reupload",
                               "resumable-onto-existing", "listing-refused", "foreign-name-refused"})
            QTest::newRow(id) << QString::fromLatin1(id);
    }

    void theProgramsRequestsPass()
    {
        QFETCH(QString, id);
        setUp();
        runCase(id);
    }

    void onlyTheProgramsNamesAreWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("admitted");
        const QString tag = target.runTag;
        const QString prefix = QStringLiteral("korvane_data_");
        QTest::newRow("short identifier") << prefix + tag << true;
        QTest::newRow("every allowed character") << prefix + tag + QStringLiteral("-AZaz09._-") << true;
        // The limit counts what follows the prefix, tag included: a tag of 12 characters gets 116
        // more to make 128. The next row has one character more and must be refused.
        QTest::newRow("128 characters") << prefix + tag + QString(128 - tag.size(), u'x') << true;
        QTest::newRow("129 characters") << prefix + tag + QString(129 - tag.size(), u'y') << false;
        // The pattern asks for at least one character after the prefix.
        QTest::newRow("no identifier") << prefix << false;
        QTest::newRow("a folder") << prefix + tag + QStringLiteral("/inner") << false;
        QTest::newRow("a space") << prefix + tag + QStringLiteral(" x") << false;
        // The ~ operator minds case, so a capital K is enough to be refused.
        QTest::newRow("another prefix") << QStringLiteral("Korvane_data_") + tag << false;
        // The right prefix, but not at the start of the name, where the pattern is anchored.
        QTest::newRow("inside a folder") << tag + QLatin1Char('/') + prefix + tag << false;
        QTest::newRow("another name") << tag + QStringLiteral(".zip") << false;
    }

    void onlyTheProgramsNamesAreWritten()
    {
        QFETCH(QString, name);
        QFETCH(bool, admitted);
        setUp();
        // Noted before the upload and for refused names too, so that an object admitted by mistake
        // is also deleted.
        made << name;
        conformance::CaseResult result;
        conformance::ProbeSession session(target, QStringLiteral("names"), result);
        const conformance::Reply created = awaited(session.uploadStandard("POST", name, "PK\x05\x06"), 120s);
        if (admitted) {
            QVERIFY2(created.success(), qPrintable(session.describe(created)));
            // Replacing it is the update policy's to allow.
            const conformance::Reply replaced =
                awaited(session.uploadStandard("PUT", name, "PK\x05\x06!"), 120s);
            QVERIFY2(replaced.success(), qPrintable(session.describe(replaced)));
            return;
        }
        // For this refusal the HTTP status is 400, and the 403 stands only in the body, as a
        // string. The message is compared as well, to tell the policy's refusal from another bad
        // request.
        QCOMPARE(created.status, 400);
        QCOMPARE(created.json().value(QLatin1String("statusCode")).toString(), QStringLiteral("403"));
        QCOMPARE(created.json().value(QLatin1String("message")).toString(),
                 QStringLiteral("new row violates row-level security policy"));
        // A resumable upload is a second way to write an object and must meet the same policy. It
        // is refused when it is created, here with 403 as the HTTP status itself.
        const conformance::Reply upload = awaited(session.createUpload(name, 7 << 20, true), 120s);
        QCOMPARE(upload.status, 403);
        // 400 is the answer for an object that is not there, so neither attempt left anything
        // behind.
        const conformance::Reply head = awaited(session.headObject(name), 120s);
        QCOMPARE(head.status, 400);
    }

    // Moving or copying an object of the program's to another name is a write of that name.
    void noOtherNameByMoveOrCopy()
    {
        setUp();
        const QString source = QStringLiteral("korvane_data_") + target.runTag + QStringLiteral("-source");
        const QString other = target.runTag + QStringLiteral("-elsewhere.zip");
        made << source << other;
        conformance::CaseResult result;
        conformance::ProbeSession session(target, QStringLiteral("move"), result);
        // The source has to exist, or copy and move could fail for want of it and never reach the
        // policy on the destination name.
        QVERIFY(awaited(session.uploadStandard("POST", source, "PK\x05\x06"), 120s).success());
        for (const QString &operation : {QStringLiteral("/object/copy"), QStringLiteral("/object/move")}) {
            const auto [status, body] =
                post(operation, QJsonObject{{QStringLiteral("bucketId"), target.bucket},
                                            {QStringLiteral("sourceKey"), source},
                                            {QStringLiteral("destinationKey"), other}});
            QCOMPARE(status, 400);
            QVERIFY2(body.contains("new row violates row-level security policy"), body.constData());
        }
        // Nothing arrived under the other name, and the refused move did not take the source away.
        QCOMPARE(awaited(session.headObject(other), 120s).status, 400);
        QCOMPARE(awaited(session.headObject(source), 120s).status, 200);
    }

    void projectSetUpByHandIsBroughtIntoLine()
    {
        // A bucket made public in the dashboard and a policy of the same name that lets too much through.
        const real_storage::SqlRun reset = real_storage::resetToNewProject(server);
        // The reset has to come first: PostgreSQL refuses to create a policy whose name is already
        // taken on the table, and an earlier test has left both names in use.
        QVERIFY2(reset.exitCode == 0, qPrintable(reset.err));
        const real_storage::SqlRun byHand = real_storage::sql(
            server, QStringLiteral("update storage.buckets set public = true where id = 'Korvane';"
                                   "create policy \"korvane anon select\" on storage.objects "
                                   "for select to anon using (true);"
                                   "create policy \"korvane anon insert\" on storage.objects "
                                   "for insert to anon with check (true)"));
        QVERIFY2(byHand.exitCode == 0, qPrintable(byHand.err));
        const real_storage::SqlRun setup = real_storage::sqlFile(server, kSetup);
        QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
        QCOMPARE(real_storage::sql(server,
                                   QStringLiteral("select public from storage.buckets where id = 'Korvane'"))
                     .out.trimmed(),
                 QStringLiteral("f"));
        // The loose condition, which was plain true, has been replaced and not merely joined by a
        // second policy.
        QCOMPARE(real_storage::sql(server, QStringLiteral("select qual from pg_policies where policyname = "
                                                          "'korvane anon select'"))
                     .out.trimmed(),
                 QStringLiteral("(bucket_id = 'Korvane'::text)"));
        // The loosened insert policy is tested by its effect. PostgreSQL lets a write through if
        // any one permissive policy admits it, so a leftover "with check (true)" would open the
        // bucket to other names.
        runCase(QStringLiteral("foreign-name-refused"));
    }

    void cleanupTestCase()
    {
        // The project stays as it is documented, for whichever suite comes next.
        real_storage::setUpAsDocumented(server);
        made.removeDuplicates();
        // With nothing recorded there is nothing to delete, and no request is sent.
        if (made.isEmpty())
            return;
        QNetworkRequest request(QUrl(server.url + QStringLiteral("/storage/v1/object/") + target.bucket));
        // The service key is needed here: the setup gives the anonymous role policies to select,
        // insert and update, but none to delete.
        request.setRawHeader("apikey", server.serviceKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + server.serviceKey.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setTransferTimeout(60'000);
        const auto remove = [](QNetworkAccessManager &network, QNetworkRequest request,
                               QByteArray body) -> QCoro::Task<int> {
            // The names travel in the request body, which deleteResource() cannot carry, so the
            // DELETE is sent as a custom request.
            std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, "DELETE", body));
            co_await reply.get();
            co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("prefixes"), QJsonArray::fromStringList(made)}})
                .toJson(QJsonDocument::Compact);
        // The list also holds names whose upload was refused, and 200 is expected all the same.
        QCOMPARE(awaited(remove(network, request, body), 120s), 200);
    }
};

// Has its own main so that it can ask for the server before any test starts; without one, notRun
// supplies the exit code.
int main(int argc, char **argv)
{
    prepareHermeticHome();
    if (!real_storage::fromEnvironment())
        return real_storage::notRun("tst_cloud_setup_sql");
    // The application object comes before the test object, whose network manager needs it, and so
    // is also destroyed after it.
    QCoreApplication app(argc, argv);
    TestCloudSetupSql test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cloud_setup_sql.moc"
