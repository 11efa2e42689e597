#pragma once

// The real Supabase Storage server that scripts/test starts from ../shared/storage-server and
// names in the environment (STORAGE_URL, ANON_KEY, SERVICE_ROLE_KEY, DATABASE_URL,
// STORAGE_STATE). A suite that needs it and does not find it is not run (exit status
// kNotRun, which CTest reports as not run), rather than passed.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <optional>

namespace real_storage {

inline constexpr int kNotRun = 77;

struct Server {
    QString url;
    QString anonKey;
    QString serviceKey;
    QString databaseUrl;
    QString state;
    qint64 standardLimit = 0;
    qint64 fileSizeLimit = 0;
};

// The server's own settings file gives the limits it was started with.
inline qint64 settingOf(const QString &state, const QByteArray &name)
{
    QFile settings(state + QStringLiteral("/storage.env"));
    if (!settings.open(QIODevice::ReadOnly))
        return 0;
    while (!settings.atEnd()) {
        const QByteArray line = settings.readLine().trimmed();
        if (line.startsWith(QByteArray(name + '=')))
            return line.mid(name.size() + 1).toLongLong();
    }
    return 0;
}

inline std::optional<Server> fromEnvironment()
{
    Server server;
    server.url = qEnvironmentVariable("STORAGE_URL");
    server.anonKey = qEnvironmentVariable("ANON_KEY");
    server.serviceKey = qEnvironmentVariable("SERVICE_ROLE_KEY");
    server.databaseUrl = qEnvironmentVariable("DATABASE_URL");
    server.state = qEnvironmentVariable("STORAGE_STATE");
    if (server.url.isEmpty() || server.anonKey.isEmpty() || server.serviceKey.isEmpty() ||
        server.databaseUrl.isEmpty() || server.state.isEmpty())
        return std::nullopt;
    server.standardLimit = settingOf(server.state, "UPLOAD_FILE_SIZE_LIMIT_STANDARD");
    server.fileSizeLimit = settingOf(server.state, "UPLOAD_FILE_SIZE_LIMIT");
    return server;
}

// Says plainly that the suite was not run, for the log CTest keeps.
inline int notRun(const char *suite)
{
    std::fprintf(stderr,
                 "%s: NOT RUN: no real Storage server in the environment (STORAGE_URL, ANON_KEY, "
                 "SERVICE_ROLE_KEY, DATABASE_URL, STORAGE_STATE; scripts/test starts one from "
                 "../shared/storage-server when that folder exists)\n",
                 suite);
    return kNotRun;
}

struct SqlRun {
    int exitCode = -1;
    QString out;
    QString err;
};

inline QString psqlProgram()
{
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (!inPath.isEmpty())
        return inPath;
    // Debian keeps the server's own tools out of PATH.
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &version : versions) {
        const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/psql").arg(version);
        if (QFile::exists(candidate))
            return candidate;
    }
    return {};
}

// psql on the server's database as its superuser; stops at the first error.
inline SqlRun psql(const Server &server, const QStringList &arguments)
{
    QProcess process;
    process.start(psqlProgram(),
                  QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                              QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                              QStringLiteral("-d"), server.databaseUrl} +
                      arguments);
    SqlRun run;
    if (!process.waitForFinished(60'000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline SqlRun sql(const Server &server, const QString &statements)
{
    return psql(server, {QStringLiteral("-c"), statements});
}

inline SqlRun sqlFile(const Server &server, const QString &path)
{
    return psql(server, {QStringLiteral("-f"), path});
}

// The server as a new project has it: no anonymous policies on the storage tables, and the
// listing functions open to everyone. The kit starts it with its own policies, and an earlier
// suite may have set it up already.
inline SqlRun resetToNewProject(const Server &server)
{
    return sql(server, QStringLiteral(R"sql(
drop policy if exists "korvane anon list bucket" on storage.buckets;
drop policy if exists "korvane anon select" on storage.objects;
drop policy if exists "korvane anon insert" on storage.objects;
drop policy if exists "korvane anon update" on storage.objects;
drop policy if exists "korvane anon delete" on storage.objects;
do $$
declare
  listing regprocedure;
begin
  for listing in
    select p.oid::regprocedure from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where n.nspname = 'storage'
      and p.proname in ('search', 'search_v2', 'search_by_timestamp',
                        'list_objects_with_delimiter', 'list_multipart_uploads_with_delimiter')
  loop
    execute format('grant execute on function %s to anon, public', listing);
  end loop;
end
$$;
)sql"));
}

// The project as a shop's installer leaves it: a new one with docs/cloud-setup.sql applied.
inline SqlRun setUpAsDocumented(const Server &server)
{
    const SqlRun reset = resetToNewProject(server);
    if (reset.exitCode != 0)
        return reset;
    return sqlFile(server, QStringLiteral(KORVANE_SOURCE_DIR "/docs/cloud-setup.sql"));
}

} // namespace real_storage
