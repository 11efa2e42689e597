// docs/cloud-setup.sql against a throw-away PostgreSQL holding a stand-in of a Supabase project's
// storage schema: it gives the anonymous key what the program needs and no listing, and running
// it again changes nothing and fails nothing.

#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kSetup = QStringLiteral(KORVANE_SOURCE_DIR "/docs/cloud-setup.sql");
const QString kStandIn = QStringLiteral(KORVANE_TEST_DATA_DIR "/cloud-setup/storage_stand_in.sql");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QString postgresTool(const QString &name)
{
    const QString inPath = QStandardPaths::findExecutable(name);
    if (!inPath.isEmpty())
        return inPath;
    // Debian keeps the server's tools out of PATH.
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &version : versions) {
        const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/%2").arg(version, name);
        if (QFile::exists(candidate))
            return candidate;
    }
    return {};
}

} // namespace

class TestCloudSetupSql : public QObject {
    Q_OBJECT

    // No spaces in the path: the server takes its options as one line.
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/korvane-pg-XXXXXX")};
    QString cluster;
    bool started = false;
    int databases = 0;

    // PostgreSQL refuses to run its server as root: there, every command runs as "postgres".
    static Run run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        if (geteuid() == 0)
            process.start(
                QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} +
                    arguments);
        else
            process.start(program, arguments);
        Run result;
        if (!process.waitForFinished(60'000))
            return result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    Run psql(const QString &database, const QStringList &arguments) const
    {
        return run(postgresTool(QStringLiteral("psql")),
                   QStringList{QStringLiteral("-h"), folder.path(), QStringLiteral("-U"),
                               QStringLiteral("postgres"), QStringLiteral("-d"), database,
                               QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                               QStringLiteral("-t"), QStringLiteral("-v"),
                               QStringLiteral("ON_ERROR_STOP=1")} +
                       arguments);
    }

    Run sql(const QString &database, const QString &statements) const
    {
        return psql(database, {QStringLiteral("-c"), statements});
    }

    Run file(const QString &database, const QString &path) const
    {
        return psql(database, {QStringLiteral("-f"), path});
    }

    // A fresh database with the stand-in schema.
    QString project()
    {
        const QString name = QStringLiteral("project%1").arg(++databases);
        const Run created = sql(QStringLiteral("postgres"), QStringLiteral("create database ") + name);
        if (created.exitCode != 0)
            return {};
        const Run loaded = file(name, folder.filePath(QFileInfo(kStandIn).fileName()));
        return loaded.exitCode == 0 ? name : QString();
    }

    // Everything the setup decides: the bucket, the storage policies, who may run the functions.
    QString snapshot(const QString &database) const
    {
        return sql(database,
                   QStringLiteral("select id, name, public from storage.buckets order by id;"
                                  "select tablename, policyname, cmd, roles, qual, with_check "
                                  "from pg_policies where schemaname = 'storage' order by 1, 2;"
                                  "select p.proname, p.proacl from pg_proc p join pg_namespace n "
                                  "on n.oid = p.pronamespace where n.nspname = 'storage' order by 1"))
            .out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (postgresTool(QStringLiteral("initdb")).isEmpty() ||
            postgresTool(QStringLiteral("psql")).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("PostgreSQL (initdb, pg_ctl, psql) not found");
        QVERIFY(folder.isValid());
        if (geteuid() == 0) {
            const passwd *postgres = getpwnam("postgres");
            QVERIFY2(postgres, "running as root needs the postgres user");
            QCOMPARE(chown(QFile::encodeName(folder.path()).constData(), postgres->pw_uid, postgres->pw_gid),
                     0);
        }
        // The server reads the scripts as its own user.
        for (const QString &script : {kSetup, kStandIn})
            QVERIFY(QFile::copy(script, folder.filePath(QFileInfo(script).fileName())));
        cluster = folder.filePath(QStringLiteral("cluster"));
        const Run init = run(postgresTool(QStringLiteral("initdb")),
                             {QStringLiteral("-D"), cluster, QStringLiteral("-A"), QStringLiteral("trust"),
                              QStringLiteral("-U"), QStringLiteral("postgres")});
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        const Run start =
            run(postgresTool(QStringLiteral("pg_ctl")),
                {QStringLiteral("-D"), cluster, QStringLiteral("-w"), QStringLiteral("-l"),
                 folder.filePath(QStringLiteral("server.log")), QStringLiteral("-o"),
                 QStringLiteral("-k %1 -c listen_addresses=''").arg(folder.path()), QStringLiteral("start")});
        if (start.exitCode != 0) {
            QFile log(folder.filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            QFAIL(qPrintable(start.err + start.out + QString::fromUtf8(log.readAll())));
        }
        started = true;
    }

    void cleanupTestCase()
    {
        if (started)
            run(postgresTool(QStringLiteral("pg_ctl")),
                {QStringLiteral("-D"), cluster, QStringLiteral("-w"), QStringLiteral("-m"),
                 QStringLiteral("fast"), QStringLiteral("stop")});
    }

    void secondRunChangesNothing()
    {
        const QString database = project();
        QVERIFY(!database.isEmpty());
        const QString setup = folder.filePath(QStringLiteral("cloud-setup.sql"));
        const Run first = file(database, setup);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        const QString afterFirst = snapshot(database);
        const Run second = file(database, setup);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        QVERIFY2(!second.err.contains(QStringLiteral("ERROR")), qPrintable(second.err));
        QCOMPARE(snapshot(database), afterFirst);

        QCOMPARE(afterFirst.section(QLatin1Char('\n'), 0, 4),
                 QStringLiteral("Korvane|Korvane|f\n"
                                "buckets|korvane anon list bucket|SELECT|{anon}|(id = 'Korvane'::text)|\n"
                                "objects|korvane anon insert|INSERT|{anon}||(bucket_id = 'Korvane'::text)\n"
                                "objects|korvane anon select|SELECT|{anon}|(bucket_id = 'Korvane'::text)|\n"
                                "objects|korvane anon update|UPDATE|{anon}|(bucket_id = 'Korvane'::text)|"
                                "(bucket_id = 'Korvane'::text)"));
        // None of the five listing functions is left to the anonymous role or to everyone.
        const QStringList acls = afterFirst.section(QLatin1Char('\n'), 5).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(acls.size(), 5);
        for (const QString &acl : acls) {
            QVERIFY2(!acl.contains(QStringLiteral("anon=")) && !acl.contains(QStringLiteral("{=X")) &&
                         !acl.contains(QStringLiteral(",=X")),
                     qPrintable(acl));
            QVERIFY2(acl.contains(QStringLiteral("authenticated=X")), qPrintable(acl));
        }
    }

    void anonymousRoleGetsWhatTheProgramNeedsAndNoListing()
    {
        const QString database = project();
        QVERIFY(!database.isEmpty());
        QCOMPARE(file(database, folder.filePath(QStringLiteral("cloud-setup.sql"))).exitCode, 0);
        QCOMPARE(
            sql(database, QStringLiteral("insert into storage.buckets (id, name) values ('Other', 'Other')"))
                .exitCode,
            0);
        const QString asAnon = QStringLiteral("set role anon; ");

        // The connection test sees the bucket; an upload creates, checks and replaces an object.
        QCOMPARE(sql(database, asAnon + QStringLiteral("select id from storage.buckets")).out.trimmed(),
                 QStringLiteral("Korvane"));
        Run upload =
            sql(database, asAnon + QStringLiteral("insert into storage.objects (bucket_id, name) values "
                                                  "('Korvane', 'korvane_data_shop');"
                                                  "update storage.objects set metadata = '{}' "
                                                  "where name = 'korvane_data_shop' returning name"));
        QVERIFY2(upload.exitCode == 0, qPrintable(upload.err));
        QCOMPARE(upload.out.trimmed(), QStringLiteral("korvane_data_shop"));

        // Nothing outside the bucket, and no listing.
        const Run elsewhere = sql(
            database,
            asAnon + QStringLiteral("insert into storage.objects (bucket_id, name) values ('Other', 'x')"));
        QVERIFY(elsewhere.exitCode != 0);
        QVERIFY2(elsewhere.err.contains(QStringLiteral("violates row-level security policy")),
                 qPrintable(elsewhere.err));
        for (const QString &call :
             {QStringLiteral("storage.search('', 'Korvane')"),
              QStringLiteral("storage.search_v2('', 'Korvane')"),
              QStringLiteral("storage.list_objects_with_delimiter('Korvane', '', '/')")}) {
            const Run listing = sql(database, asAnon + QStringLiteral("select * from ") + call);
            QVERIFY(listing.exitCode != 0);
            QVERIFY2(listing.err.contains(QStringLiteral("permission denied for function")),
                     qPrintable(listing.err));
        }
        // A signed-in user keeps what the project gave it.
        QCOMPARE(
            sql(database, QStringLiteral("set role authenticated; select count(*) from storage.search('', "
                                         "'Korvane')"))
                .exitCode,
            0);
    }

    void projectSetUpByHandIsBroughtIntoLine()
    {
        // A public bucket made in the dashboard and a policy of the same name that lets too much through.
        const QString database = project();
        QVERIFY(!database.isEmpty());
        const Run byHand =
            sql(database, QStringLiteral("insert into storage.buckets (id, name, public) values "
                                         "('Korvane', 'Korvane', true);"
                                         "create policy \"korvane anon select\" on storage.objects "
                                         "for select to anon using (true)"));
        QVERIFY2(byHand.exitCode == 0, qPrintable(byHand.err));
        const Run setup = file(database, folder.filePath(QStringLiteral("cloud-setup.sql")));
        QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
        QCOMPARE(sql(database, QStringLiteral("select public from storage.buckets where id = 'Korvane'"))
                     .out.trimmed(),
                 QStringLiteral("f"));
        QCOMPARE(sql(database,
                     QStringLiteral("select qual from pg_policies where policyname = 'korvane anon select'"))
                     .out.trimmed(),
                 QStringLiteral("(bucket_id = 'Korvane'::text)"));
    }
};

KORVANE_TEST_MAIN(TestCloudSetupSql)
#include "tst_cloud_setup_sql.moc"
