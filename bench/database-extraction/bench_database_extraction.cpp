// Measures the inventory fixture generation and DatabaseService::extractAllData on a large
// database: rows per second, file size, and the memory the table data takes.
// Usage: bench_database_extraction [ROWS] [--wal]

#include "app/diagnostics.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "inventory_fixture.h"
#include "store/settings_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <unistd.h>

namespace {

// Resident set size in bytes (Linux), or 0.
qint64 residentBytes()
{
    // The second field of statm is the resident set counted in pages, so it is multiplied by the
    // page size: 25,600 pages of 4,096 bytes are 100 MiB. Both ways of failing, a file that does
    // not open and a line with fewer than two fields, give 0.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

double mib(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments().mid(1);
    qint64 rows = 1'000'000;
    bool wal = false;
    // Anything but --wal is taken as the row count, and the last one given wins. Text that is not
    // a number becomes 0 rows, because toLongLong returns 0 when it cannot parse.
    for (const QString &arg : args) {
        if (arg == QStringLiteral("--wal"))
            wal = true;
        else
            rows = arg.toLongLong();
    }

    QTemporaryDir dir;
    // Keep the user's own settings untouched.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("KorvaneBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_database_extraction"));

    const QString path = dir.filePath(QStringLiteral("inventory.db"));
    InventoryFixture::Options options;
    options.rows = rows;
    options.wal = wal;
    QElapsedTimer timer;
    // The clock covers only the creation of the fixture; the file size is read after it has been
    // stopped.
    timer.start();
    QString error;
    if (!InventoryFixture::create(path, options, &error)) {
        out << "fixture failed: " << error << Qt::endl;
        return 1;
    }
    const qint64 generationMs = timer.elapsed();
    const qint64 fileSize = QFileInfo(path).size();
    // The time is raised to at least 1 ms so that a tiny fixture cannot divide by zero. With
    // 1,000,000 rows in 4,000 ms the rate is 250,000 rows/s.
    out << "generation: " << rows << " rows in " << generationMs
        << " ms = " << qint64(double(rows) * 1000.0 / double(std::max<qint64>(1, generationMs)))
        << " rows/s; file " << QString::number(mib(fileSize), 'f', 1) << " MiB (" << fileSize << " bytes)"
        << Qt::endl;

    // The settings are initialized before the database service is built on them, and the
    // organization, application and settings path set above must already be in place by then.
    SettingsService settings;
    QCoro::waitFor(settings.initialize());
    DatabaseService database(settings, AppConfig::platformDefaultDatabasePath());
    if (!QCoro::waitFor(database.connectToDatabase(path))) {
        out << "connect failed" << Qt::endl;
        return 1;
    }

    qint64 best = std::numeric_limits<qint64>::max();
    // The table data lives inside the loop body, so each run frees its rows before the next one
    // starts. The second resident reading is taken while they are still held, which is what makes
    // the difference show their cost. Memory the allocator keeps from an earlier run can make the
    // growth of later runs smaller, while the arena sum does not depend on that.
    for (int run = 0; run < 3; ++run) {
        const qint64 rssBefore = residentBytes();
        timer.restart();
        TableData data = QCoro::waitFor(database.extractAllData());
        const qint64 ms = timer.elapsed();
        best = std::min(best, ms);
        std::size_t arena = 0;
        for (const TableRows &table : data.tables)
            arena += table.arenaBytes();
        out << "extraction " << run + 1 << ": " << data.totalRows() << " rows in " << ms
            << " ms = " << qint64(double(data.totalRows()) * 1000.0 / double(std::max<qint64>(1, ms)))
            << " rows/s; table data arena " << QString::number(mib(qint64(arena)), 'f', 1)
            << " MiB, resident +" << QString::number(mib(residentBytes() - rssBefore), 'f', 1) << " MiB"
            << Qt::endl;
    }
    out << "best extraction: " << qint64(double(rows) * 1000.0 / double(std::max<qint64>(1, best)))
        << " rows/s" << Qt::endl;
    return 0;
}
