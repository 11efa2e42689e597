// korvane-fixture: writes an inventory database for tests, benchmarks and demos.

#include "inventory_fixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

// Turns the command line into InventoryFixture::Options, has create() write the database, then
// prints the rows of each table and a summary line. The exit status is 2 for unusable arguments, 1
// when create() fails and 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes an inventory database with the eleven tables."));
    parser.addHelpOption();
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("The new database file."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption rows(QStringLiteral("rows"), QStringLiteral("Rows over all tables."),
                                  QStringLiteral("N"));
    const QCommandLineOption omit(QStringLiteral("omit"), QStringLiteral("Leave a table out (repeatable)."),
                                  QStringLiteral("TABLE"));
    const QCommandLineOption wal(QStringLiteral("wal"), QStringLiteral("Leave the file in WAL mode."));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    parser.addOptions({output, rows, omit, wal, seed});
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);
    bool rowsOk = false, seedOk = false;
    InventoryFixture::Options options;
    options.rows = parser.value(rows).toLongLong(&rowsOk);
    options.seed = parser.value(seed).toULongLong(&seedOk);
    options.omit = parser.values(omit);
    options.wal = parser.isSet(wal);
    // A missing --rows needs no test of its own: its value is then an empty string, which does not
    // parse, so rowsOk stays false. A missing --seed falls back to its default "1" and parses.
    if (!parser.isSet(output) || !rowsOk || options.rows < 0 || !seedOk) {
        err << "korvane-fixture: --output PATH and --rows N (N >= 0) are required; --seed takes a number\n";
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!InventoryFixture::create(parser.value(output), options, &error)) {
        err << "korvane-fixture: " << error << '\n';
        return 1;
    }
    // Read before the report is put together, so the figure covers create() alone.
    const qint64 elapsed = timer.elapsed();
    // The counts are worked out again from the same rows and omit values, not read back from the
    // file.
    for (const auto &count : InventoryFixture::distribution(options.rows, options.omit))
        out << qSetFieldWidth(20) << Qt::left << count.table << qSetFieldWidth(0) << count.rows << '\n';
    const qint64 size = QFileInfo(parser.value(output)).size();
    // 50000 rows in 250 ms give 50000 * 1000 / 250 = 200000 rows/s; a run of 0 ms prints the row
    // count, as there is nothing to divide by.
    out << options.rows << " rows, " << size << " bytes, " << elapsed << " ms ("
        << (elapsed > 0 ? options.rows * 1000 / elapsed : options.rows) << " rows/s)\n";
    return 0;
}
