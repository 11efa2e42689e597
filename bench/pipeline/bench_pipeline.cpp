// The whole payload (extract -> JSON -> encrypt -> archive) on a generated inventory
// database, measured side by side with the standard-tools equivalent:
// sqlite3 -json per table, PKCS#7 padding + openssl enc + base64 per file, zip -1.
//
//   bench_pipeline [--rows N] [--work DIR]
//
// Each measured run is a child process, so its peak memory is its own.

#include "config/app_config.h"
#include "inventory_fixture.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/connectivity_service.h"
#include "services/database_service.h"
#include "services/diagnostics.h"
#include "services/log_service.h"
#include "services/payload_pipeline.h"
#include "services/settings_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

QTextStream out(stdout);

int runPipeline(const QString &database, const QString &output, bool encrypt)
{
    SettingsService settings;
    QCoro::waitFor(settings.initialize());
    DatabaseService db(settings, AppConfig::platformDefaultDatabasePath());
    if (!QCoro::waitFor(db.connectToDatabase(database)))
        return 1;
    const QString appDir = QDir::homePath() + QStringLiteral("/app");
    QDir().mkpath(appDir);
    std::optional<QString> key;
    if (encrypt)
        key = QString::fromLatin1(QByteArray("bench-shop").toBase64());
    QCoro::waitFor(exportPayload(db, appDir, output, key));
    return 0;
}

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a command as a child; its wall time and the peak resident set of it (or its largest child).
Measure measure(const QStringList &command)
{
    std::vector<QByteArray> storage;
    for (const QString &part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Measure result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

const char *kToolChain = R"SH(set -euo pipefail
db="$1"; out="$2"; encrypt="$3"; dir="$out.d"
rm -rf "$dir" "$out"; mkdir -p "$dir"
key=$(printf '%s' "$(printf 'bench-shop' | base64)" | openssl dgst -sha256 -hex | sed 's/.*= //')
for t in shops users operations transports items operation_items partners action_logs inventory_reports inventory_items items_categories; do
  sqlite3 -readonly -json "$db" "SELECT * FROM $t" > "$dir/$t.json"
  if [ "$encrypt" = 1 ]; then
    iv=$(openssl rand -hex 16)
    len=$(stat -c %s "$dir/$t.json"); pad=$((16 - len % 16))
    { cat "$dir/$t.json"; head -c "$pad" /dev/zero | tr '\0' "\\$(printf '%03o' "$pad")"; } \
      | openssl enc -aes-256-ctr -nopad -K "$key" -iv "$iv" | base64 -w0 > "$dir/$t.data"
    { printf '{"iv":"%s","data":"' "$(printf '%s' "$iv" | xxd -r -p | base64 -w0)"; cat "$dir/$t.data"; printf '"}'; } > "$dir/$t.json"
    rm "$dir/$t.data"
  fi
done
(cd "$dir" && zip -q -1 "$out" *.json)
rm -rf "$dir"
)SH";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane Cloud Sync Bench"));
    const QStringList args = app.arguments();
    const auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };

    if (args.contains(QStringLiteral("--run-pipeline")))
        return runPipeline(option(QStringLiteral("--db"), {}), option(QStringLiteral("--out"), {}),
                           !args.contains(QStringLiteral("--no-encryption")));

    const qint64 rows = option(QStringLiteral("--rows"), QStringLiteral("1000000")).toLongLong();
    const QString work =
        QFileInfo(option(QStringLiteral("--work"), QDir::tempPath() + QStringLiteral("/korvane-bench")))
            .absoluteFilePath();
    QDir().mkpath(work);
    // Children run with their own HOME so nothing touches the user's folders.
    qputenv("HOME", work.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (work + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (work + QStringLiteral("/.local/share")).toLocal8Bit());

    const QString db = work + QStringLiteral("/inventory-%1.db").arg(rows);
    if (!QFileInfo::exists(db)) {
        InventoryFixture::Options options;
        options.rows = rows;
        options.seed = 42;
        QString error;
        if (!InventoryFixture::create(db, options, &error)) {
            out << "fixture: " << error << Qt::endl;
            return 1;
        }
    }
    const double dbMiB = double(QFileInfo(db).size()) / (1024.0 * 1024.0);
    out << "database: " << rows << " rows, " << QString::number(dbMiB, 'f', 1) << " MiB" << Qt::endl;
    out << "mode      | pipeline s | pipeline peak MiB | archive MiB | tools s | tools archive MiB | time "
           "ratio"
        << Qt::endl;

    const QString self = QCoreApplication::applicationFilePath();
    for (const bool encrypt : {true, false}) {
        const QString ours = work + QStringLiteral("/ours.zip");
        const QString theirs = work + QStringLiteral("/tools.zip");
        QStringList command{self, QStringLiteral("--run-pipeline"), QStringLiteral("--db"),
                            db,   QStringLiteral("--out"),          ours};
        if (!encrypt)
            command << QStringLiteral("--no-encryption");
        const Measure pipeline = measure(command);
        const Measure tools = measure({QStringLiteral("bash"), QStringLiteral("-c"),
                                       QString::fromUtf8(kToolChain), QStringLiteral("tools"), db, theirs,
                                       encrypt ? QStringLiteral("1") : QStringLiteral("0")});
        if (!pipeline.ok || !tools.ok) {
            out << "run failed (pipeline " << pipeline.ok << ", tools " << tools.ok << ")" << Qt::endl;
            return 1;
        }
        out << (encrypt ? "encrypted | " : "plain     | ") << QString::number(pipeline.seconds, 'f', 2)
            << "       | " << QString::number(pipeline.peakKiB / 1024.0, 'f', 0) << "               | "
            << QString::number(QFileInfo(ours).size() / 1048576.0, 'f', 1) << "        | "
            << QString::number(tools.seconds, 'f', 2) << "   | "
            << QString::number(QFileInfo(theirs).size() / 1048576.0, 'f', 1) << "              | "
            << QString::number(pipeline.seconds / tools.seconds, 'f', 2) << Qt::endl;
    }
    out << "goal: pipeline time <= 0.5 x tools time; pipeline peak memory < 2 x database size ("
        << QString::number(2 * dbMiB, 'f', 0) << " MiB)" << Qt::endl;
    return 0;
}
