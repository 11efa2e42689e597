// A whole `korvane-sync sync` of a generated inventory against the storage emulator on
// loopback, side by side with what it replaces by hand: `korvane-sync export` of the same
// database plus curl sending the archive to the same emulator (one resumable upload: a create
// and a single PATCH of the whole file). The two alternate, round after round.
//
//   bench_upload [--rows N] [--work DIR] [--rounds K] [--cloud-dir DIR]
//
// --cloud-dir puts the emulator's objects elsewhere (a tmpfs such as /dev/shm keeps the
// emulator's own disk writes out of both measurements).
// Each command is a child process, so its peak memory (largest resident set) is its own.
// Goals: sync time <= 1.15 x (export + curl); sync peak memory <= 1.5 x database + 100 MB.

#include "app/application_identity.h"
#include "app/diagnostics.h"
#include "cli/command_line.h"
#include "cloud/http_client.h"
#include "cloud/supabase_cloud_service.h"
#include "config/app_config.h"
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "platform/blocking_wait.h"
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

QTextStream out(stdout);

using Measure = bench::ChildRun;

// A command as a child: its wall time and peak memory, its output hidden.
Measure measure(const QStringList &command)
{
    return bench::runChild(command, bench::ChildOutput::Hidden);
}

// The child: korvane-sync's own commands, with the emulator as the cloud.
int runCli(const QStringList &args)
{
    setApplicationIdentity();
    Diagnostics::install();
    AppConfig config = AppConfig::fromBuild();
    config.supabaseUrl = args.at(0);
    config.supabaseAnonKey = args.at(1);
    config.probeHost = QStringLiteral("127.0.0.1");
    return runKorvaneSync(args.mid(2), config);
}

// The child: the upload step alone, as the sync run does it.
int runUpload(const QStringList &args)
{
    Diagnostics::install();
    HttpClient network;
    SupabaseCloudService cloud(network, args.at(0), args.at(1));
    if (!blockingWait(cloud.connectToCloud()))
        return 1;
    blockingWait(cloud.uploadFile(args.at(2), QStringLiteral("bench_upload_step")));
    return blockingWait(cloud.storedSize(QStringLiteral("bench_upload_step"))) == QFileInfo(args.at(2)).size()
               ? 0
               : 1;
}

// curl: a resumable upload of the whole file in one PATCH.
Measure curlUpload(const QString &url, const QString &key, const QString &file, const QString &object)
{
    const auto b64 = [](const QString &text) { return QString::fromLatin1(text.toUtf8().toBase64()); };
    const QStringList auth{QStringLiteral("-H"), QStringLiteral("apikey: ") + key,
                           QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + key,
                           QStringLiteral("-H"), QStringLiteral("Tus-Resumable: 1.0.0")};
    QElapsedTimer timer;
    timer.start();
    QProcess create;
    create.start(QStringLiteral("curl"),
                 QStringList{QStringLiteral("-sS"), QStringLiteral("-D"), QStringLiteral("-"),
                             QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-X"),
                             QStringLiteral("POST"), QStringLiteral("--data-binary"), QString(),
                             QStringLiteral("-H"),
                             QStringLiteral("Upload-Length: %1").arg(QFileInfo(file).size()),
                             QStringLiteral("-H"), QStringLiteral("x-upsert: true"), QStringLiteral("-H"),
                             QStringLiteral("Upload-Metadata: bucketName %1,objectName %2,contentType %3")
                                 .arg(b64(QStringLiteral("Korvane")), b64(object),
                                      b64(QStringLiteral("application/zip")))} +
                     auth + QStringList{url + QStringLiteral("/storage/v1/upload/resumable")});
    create.waitForFinished(60'000);
    QString location;
    for (const QString &line :
         QString::fromLatin1(create.readAllStandardOutput()).split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("location:"), Qt::CaseInsensitive))
            location = line.mid(9).trimmed();
    const double createSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (location.isEmpty())
        return {};
    Measure patch =
        measure(QStringList{QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-f"),
                            QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-X"),
                            QStringLiteral("PATCH"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                            QStringLiteral("-H"), QStringLiteral("x-upsert: true"), QStringLiteral("-H"),
                            QStringLiteral("Upload-Offset: 0"), QStringLiteral("-H"),
                            QStringLiteral("Content-Type: application/offset+octet-stream")} +
                auth + QStringList{QStringLiteral("-T"), file, location});
    patch.seconds += createSeconds;
    return patch;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 3 && args.at(1) == u"--run-cli")
        return runCli(args.mid(2));
    if (args.size() > 4 && args.at(1) == u"--run-upload")
        return runUpload(args.mid(2));

    const auto option = [&](const QString &name, const QString &fallback) {
        return bench::option(args, name, fallback);
    };
    const qint64 rows = option(QStringLiteral("--rows"), QStringLiteral("1000000")).toLongLong();
    const int rounds = option(QStringLiteral("--rounds"), QStringLiteral("3")).toInt();
    const QString work = bench::workFolder(args);
    bench::useHome(work + QStringLiteral("/home"));
    setApplicationIdentity();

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
    {
        QSettings settings;
        settings.setValue(QStringLiteral("client_id"), QStringLiteral("bench-shop"));
        settings.setValue(QStringLiteral("database_path"), db);
        settings.setValue(QStringLiteral("encryption_enabled"), true);
    }

    // Its objects are named for the measurement, not like the program's.
    EmulatorProcess emulator(EmulatorProcess::Key::Random, {QStringLiteral("--any-object-name")},
                             option(QStringLiteral("--cloud-dir"), {}));
    if (!emulator.isRunning()) {
        out << "the storage emulator did not start" << Qt::endl;
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList cli{self, QStringLiteral("--run-cli"), emulator.url(), emulator.anonKey()};
    const QString archive = work + QStringLiteral("/export.zip");

    const double dbMiB = double(QFileInfo(db).size()) / 1048576.0;
    out << "database: " << rows << " rows, " << QString::number(dbMiB, 'f', 1) << " MiB" << Qt::endl;
    out << "round | sync s | sync peak MiB | export s | curl s | export+curl s | archive MiB | ratio"
        << Qt::endl;
    std::vector<double> ratios;
    long syncPeakKiB = 0;
    for (int round = 1; round <= rounds; ++round) {
        Measure sync;
        Measure exported;
        Measure curl;
        double archiveMiB = 0;
        const auto runSync = [&] { sync = measure(cli + QStringList{QStringLiteral("sync")}); };
        const auto runByHand = [&] {
            exported = measure(cli + QStringList{QStringLiteral("export"), QStringLiteral("--force"),
                                                 QStringLiteral("--output"), archive});
            archiveMiB = double(QFileInfo(archive).size()) / 1048576.0;
            curl = curlUpload(emulator.url(), emulator.anonKey(), archive, QStringLiteral("bench_by_hand"));
            QFile::remove(archive);
        };
        // Alternate which goes first, so neither always finds the caches the other left.
        if (round % 2) {
            runSync();
            runByHand();
        } else {
            runByHand();
            runSync();
        }
        if (!sync.ok || !exported.ok || !curl.ok) {
            out << "run failed (sync " << sync.ok << ", export " << exported.ok << ", curl " << curl.ok << ")"
                << Qt::endl;
            return 1;
        }
        const double byHand = exported.seconds + curl.seconds;
        ratios.push_back(sync.seconds / byHand);
        syncPeakKiB = std::max(syncPeakKiB, sync.peakKiB);
        out << round << "     | " << QString::number(sync.seconds, 'f', 2) << "  | "
            << QString::number(sync.peakKiB / 1024.0, 'f', 0) << "           | "
            << QString::number(exported.seconds, 'f', 2) << "     | " << QString::number(curl.seconds, 'f', 2)
            << "   | " << QString::number(byHand, 'f', 2) << "         | "
            << QString::number(archiveMiB, 'f', 1) << "       | " << QString::number(ratios.back(), 'f', 3)
            << Qt::endl;
    }
    // The upload step alone, on one more archive: the service's upload against curl's.
    if (!measure(cli + QStringList{QStringLiteral("export"), QStringLiteral("--force"),
                                   QStringLiteral("--output"), archive})
             .ok)
        return 1;
    const double archiveMB = double(QFileInfo(archive).size()) / 1e6;
    const Measure ours = measure(
        QStringList{self, QStringLiteral("--run-upload"), emulator.url(), emulator.anonKey(), archive});
    const Measure theirs =
        curlUpload(emulator.url(), emulator.anonKey(), archive, QStringLiteral("bench_by_hand"));
    QFile::remove(archive);
    if (!ours.ok || !theirs.ok)
        return 1;
    out << "upload step alone: " << QString::number(archiveMB / ours.seconds, 'f', 0) << " MB/s (peak "
        << QString::number(ours.peakKiB / 1024.0, 'f', 0) << " MiB), curl "
        << QString::number(archiveMB / theirs.seconds, 'f', 0) << " MB/s" << Qt::endl;

    std::sort(ratios.begin(), ratios.end());
    out << "median ratio " << QString::number(ratios[ratios.size() / 2], 'f', 3)
        << " (goal <= 1.15); sync peak " << QString::number(syncPeakKiB / 1024.0, 'f', 0)
        << " MiB (goal <= " << QString::number(1.5 * dbMiB * 1.048576 + 100, 'f', 0)
        << " MB = " << QString::number((1.5 * dbMiB * 1.048576 + 100) / 1.048576, 'f', 0) << " MiB)"
        << Qt::endl;
    return 0;
}
