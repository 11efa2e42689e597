/*
 * Parses the arguments in two steps and runs one command. A first parser reads the general options
 * up to the command's name; the matching entry of the command table then declares its own options
 * on a second parser and runs with it. The number a command returns is the program's result: 0 for
 * success, 1 for failure, 2 for wrong usage, and 128 plus the signal's number for work stopped by
 * a signal. Results go to standard output, problems to standard error. The sync command starts the
 * whole service registry, while the others create just the services they use and wait for
 * asynchronous work in place.
 */
#include "cli/command_line.h"

#include "app/app_service.h"
#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/identifier_mask.h"
#include "app/korvane_error.h"
#include "app/output_target.h"
#include "app/support_bundle.h"
#include "cloud/supabase_cloud_service.h"
#include "database/database_service.h"
#include "payload/byte_size.h"
#include "platform/blocking_wait.h"
#include "platform/termination_signals.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "sync/auto_sync_schedule.h"
#include "sync/payload_export.h"
#include "sync/sync_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral("korvane-sync");

// One stream for the whole program, made on first use, so that all output shares a single buffer
// and keeps its order.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Paths, server texts and identifiers come from outside: their control characters are shown,
// never sent to the terminal, and upload addresses show the client identifier masked.
int fail(const QString &message)
{
    err() << kProgram << ": " << writtenText(message) << Qt::endl;
    return 1;
}

// Returns 2 where fail() returns 1, so a script can tell a mistyped command from one that ran and
// failed.
int usageError(const QString &message, const QString &helpCommand)
{
    err() << kProgram << ": " << writtenText(message) << Qt::endl << "See: " << helpCommand << Qt::endl;
    return 2;
}

// A KorvaneError hands over its text as it is; any other exception offers only bytes, which are
// read as UTF-8.
QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KorvaneError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

// `declare` adds the command's options to a parser, and `run` later gets that same parser with the
// arguments read. `run` returns the exit status.
struct Command {
    QString name;
    QString summary;
    std::function<void(QCommandLineParser &)> declare;
    std::function<int(const QCommandLineParser &, const AppConfig &)> run;
};

int runClientId(const QCommandLineParser &parser, const AppConfig &)
{
    const QStringList ids = parser.positionalArguments();
    // The parser accepts any number of plain arguments, so the limit has to be checked here.
    if (ids.size() > 1)
        return usageError(QStringLiteral("client-id takes at most one identifier"),
                          kProgram + QStringLiteral(" client-id --help"));
    SettingsService settings;
    blockingWait(settings.initialize());
    if (ids.isEmpty()) {
        // Made here when the window has not made it yet: both then show the same one.
        out() << settings.ensureClientId() << Qt::endl;
        return 0;
    }
    QString problem;
    // Nothing is printed to standard output when the identifier is refused; the reason comes back
    // in `problem`.
    if (!settings.setClientId(ids.first(), &problem))
        return fail(problem);
    // A warning only: the identifier is already stored and the status stays 0. It goes to standard
    // error so that standard output carries the identifier alone.
    if (ids.first().size() < SettingsService::kGuessableBelow)
        err() << kProgram << ": warning: an identifier shorter than " << SettingsService::kGuessableBelow
              << " characters can be guessed, and it is all that protects the uploaded data" << Qt::endl;
    out() << ids.first() << Qt::endl;
    return 0;
}

// The cheap checks of the arguments come first, then the settings, the database and the target
// file. The archive is started only when all of them have passed.
int runExport(const QCommandLineParser &parser, const AppConfig &config)
{
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("export: unexpected argument \"%1\"").arg(parser.positionalArguments().first()),
            kProgram + QStringLiteral(" export --help"));
    const QString output = parser.value(QStringLiteral("output"));
    const QString database = parser.value(QStringLiteral("database"));
    const QString clientIdOverride = parser.value(QStringLiteral("client-id"));
    if (output.isEmpty())
        return usageError(QStringLiteral("export needs --output FILE.zip"),
                          kProgram + QStringLiteral(" export --help"));
    // Asks whether the option was given, not whether its value is empty, so that an empty
    // identifier is checked too and not taken for "use the stored one".
    if (parser.isSet(QStringLiteral("client-id"))) {
        const QString problem = SettingsService::clientIdError(clientIdOverride);
        if (!problem.isEmpty())
            return fail(problem);
    }

    // Ctrl+C or a kill: the export stops, wipes its temporary files and writes nothing.
    std::stop_source stop;
    int signalled = 0;
    // A signal that comes before the export begins is not lost: the token handed over later comes
    // from the same source and already reads as stopped.
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received,
                     QCoreApplication::instance(), [&](int signal) {
                         signalled = signal;
                         stop.request_stop();
                     });

    SettingsService settings;
    blockingWait(settings.initialize());
    // The option can only switch encryption off for this run; it neither turns it on nor changes
    // the stored setting.
    const bool encrypt = settings.encryptionEnabled() && !parser.isSet(QStringLiteral("no-encryption"));
    // The identifier on the command line wins over the stored one. Unlike the client-id command,
    // this one does not make an identifier when none is stored.
    const std::optional<QString> clientId =
        parser.isSet(QStringLiteral("client-id")) ? std::optional(clientIdOverride) : settings.clientId();
    if (encrypt && !clientId)
        return fail(
            QStringLiteral("encryption is on but no client identifier is set; give --client-id ID, set one "
                           "with: korvane-sync client-id ID, or pass --no-encryption"));

    DatabaseService databaseService(settings, config.defaultDatabasePath);
    // The order of choice is --database, then the stored path, then the configured default.
    const QString path =
        !database.isEmpty() ? database : settings.databasePath().value_or(config.defaultDatabasePath);
    // The export reads another file on request; the user's stored choice stays as it is.
    const std::optional<QString> storedPath = settings.databasePath();
    const bool connected = blockingWait(databaseService.connectToDatabase(path));
    // Put back before the result of the connection is looked at, so that a failed attempt restores
    // the setting as well. When nothing was stored, the key is removed again, and the default is
    // not recorded as if the user had chosen it.
    if (!database.isEmpty()) {
        if (storedPath)
            settings.setDatabasePath(*storedPath);
        else
            settings.remove(SettingsService::kDatabasePath);
    }
    if (!connected)
        return fail(QStringLiteral("cannot open the inventory database %1").arg(path));
    // Checked against the path really opened, so that --output cannot name the database being
    // read, whichever way it was chosen.
    const QString targetProblem =
        outputTargetProblem(output, path, config.appDirectory, parser.isSet(QStringLiteral("force")));
    if (!targetProblem.isEmpty())
        return fail(targetProblem);

    // Left empty, the table files stay plain. Otherwise the key is the base64 of the identifier's
    // UTF-8 bytes: "shop" gives "c2hvcA==". SupportBundle::cleared looks for this same form, so
    // the two must change together.
    std::optional<QString> key;
    if (encrypt)
        key = QString::fromLatin1(clientId->toUtf8().toBase64());
    try {
        // The output path is made absolute here, so it no longer depends on the current folder.
        // --force is passed on as well as being used in the check above.
        const qint64 size = blockingWait(exportPayload(
            databaseService, ensureDirectory(config.appDirectory), QFileInfo(output).absoluteFilePath(), key,
            parser.isSet(QStringLiteral("force")), stop.get_token()));
        out() << formatBytes(size) << Qt::endl;
        return 0;
    } catch (const OperationCancelled &) {
        // Reached once the exception has left the export, when its own clean-up on the way out is
        // over.
        TerminationSignals::cleanupDone();
        err() << kProgram << ": export stopped; nothing was written" << Qt::endl;
        // The shell's convention: an interrupt, signal 2, gives 130, and a termination request,
        // signal 15, gives 143.
        return 128 + signalled;
    } catch (const std::exception &error) {
        return fail(errorText(error));
    }
}

// For `sync --if-due`: why no run is due now, or an empty text when one is.
QString notDueReason()
{
    SettingsService settings;
    blockingWait(settings.initialize());
    const AutoSyncSchedule schedule = AutoSyncSchedule::read(settings);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Tested before the due time is asked for, because that comes as an optional and is read below
    // without a further check.
    if (!schedule.enabled)
        return QStringLiteral("not due: auto-sync is off");
    const qint64 due = *schedule.dueAtMs(now);
    // A time equal to now counts as due.
    if (due > now)
        return QStringLiteral("not due: next sync after ") +
               QDateTime::fromMSecsSinceEpoch(due).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return {};
}

// "7s", "2m 05s", "1h 02m": the time an upload still needs at its current rate.
QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

// The upload's figures for the progress line: bytes sent, the rate over the last few
// seconds, and the time left at that rate.
class UploadFigures {
public:
    void update(qint64 sent, qint64 total)
    {
        // The clock starts with the first report, so the time spent building the archive does not
        // count in the rate.
        if (!_clock.isValid())
            _clock.start();
        _sent = sent;
        _total = total;
        const qint64 now = _clock.elapsed();
        _samples.emplace_back(now, sent);
        // Drops the oldest sample while the next one is already 5 seconds old, so the first one
        // kept marks the far end of the window. With reports at 0, 3, 6 and 9 seconds, the last
        // one drops 0 and keeps 3, giving a span of 6 seconds. The newest two always stay.
        while (_samples.size() > 2 && now - _samples[1].first >= kRateWindowMs)
            _samples.pop_front();
    }

    // Has to be true before text() is called: it implies at least one report, and text() reads the
    // first and last samples without checking that there are some.
    bool known() const { return _total > 0; }

    QString text() const
    {
        QString figures = formatBytes(_sent) + QStringLiteral(" of ") + formatBytes(_total);
        const auto &[firstMs, firstSent] = _samples.front();
        const auto &[lastMs, lastSent] = _samples.back();
        // No rate is shown for a span under 200 ms or when no bytes were gained in it. This also
        // keeps both divisions away from zero.
        if (lastMs - firstMs >= 200 && lastSent > firstSent) {
            // 4,000,000 bytes gained in 2,000 ms make 2,000,000 a second; with 15,000,000 still to
            // send that is 7.5 seconds, rounded up to 8.
            const double rate = double(lastSent - firstSent) * 1000.0 / double(lastMs - firstMs);
            figures += QStringLiteral(" at ") + formatBytes(qint64(rate)) + QStringLiteral("/s, ") +
                       durationText(qint64(std::ceil(double(_total - _sent) / rate))) +
                       QStringLiteral(" left");
        }
        return figures;
    }

private:
    static constexpr qint64 kRateWindowMs = 5'000;
    QElapsedTimer _clock;
    qint64 _sent = 0;
    qint64 _total = 0;
    std::deque<std::pair<qint64, qint64>> _samples; // (ms since the first report, bytes sent)
};

int runSync(const QCommandLineParser &parser, const AppConfig &config)
{
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("sync takes no arguments"),
                          kProgram + QStringLiteral(" sync --help"));
    // Decided before the registry is created, so a call that is not due starts none of its
    // services. It ends with status 0, because a scheduler should not take it for a failure.
    if (parser.isSet(QStringLiteral("if-due"))) {
        const QString notDue = notDueReason();
        if (!notDue.isEmpty()) {
            out() << notDue << Qt::endl;
            return 0;
        }
    }
    AppService &registry = AppService::instance();
    blockingWait(registry.initialize(config));
    SyncService &sync = registry.sync();
    // Ctrl+C, a closed terminal or a scheduler's kill: the run stops, wipes its temporary files,
    // and the program ends with 128 + the signal's number.
    int signalled = 0;
    // Only asks the run to stop. The run ends by itself, and the code after performSync decides
    // the exit status from its outcome.
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &sync, [&](int signal) {
        signalled = signal;
        sync.requestStop();
    });

    // Selects the form of the progress: one line redrawn in place on a terminal, separate lines in
    // a file or a pipe.
    const bool terminal = isatty(fileno(stdout));
    UploadFigures upload;
    SyncService::Step lastStep = SyncService::Step::NoStep;
    int lastPercent = -1;
    QElapsedTimer lastDrawn;
    // Draws the progress when there is something new. `figuresOnly` is true for calls from the
    // upload's byte counts and false for a change in the run itself.
    const auto show = [&](bool figuresOnly) {
        // Success is let through so that the final state is drawn too; a failed or stopped run
        // leaves the last line as it was.
        if (sync.status() != SyncService::SyncStatus::Running &&
            sync.status() != SyncService::SyncStatus::Success)
            return;
        const SyncService::Step step = sync.step();
        // Cut to a whole number, so 0.999 still shows 99 and 100 appears only when the progress
        // reaches 1.
        const int percent = int(sync.progress() * 100);
        if (step == SyncService::Step::NoStep)
            return;
        const bool changed = step != lastStep || percent != lastPercent;
        // A line per change when the output is a file; the terminal's one line is redrawn as
        // figures come in, a few times a second.
        if (!changed && (!terminal || !figuresOnly || (lastDrawn.isValid() && lastDrawn.elapsed() < 250)))
            return;
        lastStep = step;
        lastPercent = percent;
        lastDrawn.start();
        QString line = SyncService::stepText(step);
        // Once the status is Success the figures are left out, so the last line does not end with
        // an outdated time left.
        if (step == SyncService::Step::Uploading && upload.known() &&
            sync.status() == SyncService::SyncStatus::Running)
            line += QLatin1Char(' ') + upload.text();
        if (terminal) {
            // The bar has 20 cells of 5 percent each: 47 percent fills 9 and leaves 11 blank.
            const int filled = percent / 5;
            // Goes back to the start of the line and erases it, so a shorter text leaves nothing
            // of a longer one behind. There is no line feed, hence the explicit flush.
            out() << "\r\x1b[2K[" << QString(filled, QLatin1Char('#'))
                  << QString(20 - filled, QLatin1Char(' ')) << "] "
                  << QString::number(percent).rightJustified(3) << "% " << line << Qt::flush;
        } else {
            out() << percent << "% " << line << Qt::endl;
        }
    };
    QObject::connect(&sync, &SyncService::changed, &sync, [&] { show(false); });
    // The figures are updated before the line is drawn, so it shows this report and not the one
    // before. The signal's second value is not used.
    QObject::connect(&registry.cloud(), &CloudService::uploadProgress, &sync,
                     [&](qint64 sent, qint64, qint64 total) {
                         upload.update(sent, total);
                         show(true);
                     });
    const bool replaceSmaller = parser.isSet(QStringLiteral("replace-smaller"));
    // The progress connections are made before this call, so that the first changes of the run are
    // seen too.
    const bool ok = blockingWait(sync.performSync(
        {SyncService::Trigger::CommandLine,
         replaceSmaller ? SyncService::WhenSmaller::Replace : SyncService::WhenSmaller::Refuse}));
    // The redrawn line has no line feed of its own; without this one the result would be printed
    // on the end of it. Nothing is added when no progress was drawn.
    if (terminal && lastStep != SyncService::Step::NoStep)
        out() << Qt::endl;
    // Another process's run holds the folder: this one never started and recorded nothing.
    if (sync.lastOutcome() == SyncService::Outcome::Refused)
        return fail(sync.failureReason() + QStringLiteral("; this run did not start"));
    // The run's message is the first entry of the activity log, which is why a refused run has to
    // leave before this point: the entry would not be its own. An empty log prints an empty line.
    const QList<LogEntry> entries = registry.logs().logs();
    const QString message = writtenText(entries.isEmpty() ? QString() : entries.first().message());
    if (ok) {
        out() << message << Qt::endl;
        return 0;
    }
    err() << message << Qt::endl;
    // Only this kind of failure can be overridden by the user, so the option is named just here.
    if (sync.failureKind() == SyncFailure::Kind::SmallerCopy)
        err() << kProgram << ": to upload it all the same: " << kProgram << " sync --replace-smaller"
              << Qt::endl;
    // A signal alone is not enough: if the run had already failed for another reason when the
    // signal came, the status stays 1.
    if (signalled && sync.lastOutcome() == SyncService::Outcome::Stopped) {
        TerminationSignals::cleanupDone();
        return 128 + signalled;
    }
    return 1;
}

// What someone helping the shop needs, never the identifier whole nor the cloud's key.
int runDiagnostics(const QCommandLineParser &parser, const AppConfig &config)
{
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("diagnostics: unexpected argument \"%1\"")
                              .arg(parser.positionalArguments().first()),
                          kProgram + QStringLiteral(" diagnostics --help"));
    const QString output = parser.value(QStringLiteral("output"));
    if (output.isEmpty())
        return usageError(QStringLiteral("diagnostics needs --output FILE.zip"),
                          kProgram + QStringLiteral(" diagnostics --help"));
    // Works with the settings and files alone: it does not open the database or start the
    // registry, so a bundle can be made when those are what fails.
    SettingsService settings;
    blockingWait(settings.initialize());
    const bool force = parser.isSet(QStringLiteral("force"));
    OutputWords words;
    // The default wording speaks of a database being exported, which does not fit here; the other
    // two phrases are kept.
    words.database = QStringLiteral("the inventory database");
    // The database path serves only to refuse it as the target; a stored path comes before the
    // configured default.
    const QString problem =
        outputTargetProblem(output, settings.databasePath().value_or(config.defaultDatabasePath),
                            config.appDirectory, force, words);
    if (!problem.isEmpty())
        return fail(problem);
    try {
        // --force becomes the `replace` argument, so without it write() looks for an existing file
        // once more.
        const qint64 size = SupportBundle::write(SupportBundle::gather(settings, config),
                                                 QFileInfo(output).absoluteFilePath(), force);
        out() << formatBytes(size) << Qt::endl;
        return 0;
    } catch (const std::exception &error) {
        return fail(errorText(error));
    }
}

// The order here is the order in the help. The names given to addOption are repeated as plain
// strings in the run functions: QCommandLineParser answers an unknown name with "not set" and a
// warning at run time, so a renamed option must be changed in both places.
QList<Command> commands()
{
    return {
        {QStringLiteral("client-id"),
         QStringLiteral("Print the installation's client identifier (made on first use, the same one the "
                        "window shows), or set it to ID (1-128 letters, digits, '-', '_', '.')."),
         [](QCommandLineParser &parser) {
             // This only feeds the help text; the parser does not enforce it.
             parser.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("The identifier to store."),
                                          QStringLiteral("[ID]"));
         },
         runClientId},
        {QStringLiteral("export"),
         QStringLiteral(
             "Build the archive a sync would upload and write it to a file; never touches the cloud."),
         [](QCommandLineParser &parser) {
             parser.addOption({QStringLiteral("output"), QStringLiteral("Where to write the archive."),
                               QStringLiteral("FILE.zip")});
             parser.addOption({QStringLiteral("database"),
                               QStringLiteral("Read this inventory database instead of the stored one."),
                               QStringLiteral("PATH")});
             parser.addOption(
                 {QStringLiteral("no-encryption"), QStringLiteral("Leave the table files plain.")});
             parser.addOption({QStringLiteral("client-id"),
                               QStringLiteral("Encrypt for this identifier instead of the stored one."),
                               QStringLiteral("ID")});
             parser.addOption(
                 {QStringLiteral("force"), QStringLiteral("Replace FILE.zip if it already exists.")});
         },
         runExport},
        {QStringLiteral("sync"),
         QStringLiteral(
             "Run one sync with the stored settings, as the window does; exit status 0 on success, "
             "1 on failure."),
         [](QCommandLineParser &parser) {
             parser.addOption(
                 {QStringLiteral("if-due"),
                  QStringLiteral("Only when auto-sync is on and its interval has passed, as the "
                                 "window would run it; otherwise print one \"not due\" line "
                                 "and exit with status 0. For cron or Task Scheduler, every hour.")});
             parser.addOption(
                 {QStringLiteral("replace-smaller"),
                  QStringLiteral("Upload even when the data would replace the phone's copy with a "
                                 "much smaller one (its \"items\" emptied, or fewer than half of "
                                 "its rows); without it such a run uploads nothing and fails.")});
         },
         runSync},
        {QStringLiteral("diagnostics"),
         QStringLiteral(
             "Write a support bundle to a file: the activity log, the run history, the program, Qt and "
             "system versions, the settings and the cloud host; the client identifier masked, never "
             "the cloud's key."),
         [](QCommandLineParser &parser) {
             parser.addOption({QStringLiteral("output"), QStringLiteral("Where to write the bundle."),
                               QStringLiteral("FILE.zip")});
             parser.addOption(
                 {QStringLiteral("force"), QStringLiteral("Replace FILE.zip if it already exists.")});
         },
         runDiagnostics},
    };
}

QCommandLineOption debugOption()
{
    // QCommandLineOption takes names without dashes, so "--debug" is cut to "debug".
    return {Diagnostics::kDebugArgument.mid(2),
            QStringLiteral("Print diagnostic traces to standard error (the cloud's key and the client "
                           "identifier are masked).")};
}

QString topDescription(const QList<Command> &all)
{
    QString text = QStringLiteral("The command-line companion of Korvane Cloud Sync.\n\nCommands:\n");
    // The names are padded to 11 characters, the length of "diagnostics", so that the summaries
    // line up; a longer name would need a wider column.
    for (const Command &command : all)
        text += QStringLiteral("  %1  %2\n").arg(command.name.leftJustified(11), command.summary);
    text += QStringLiteral("\nHelp on one command: korvane-sync <command> --help");
    return text;
}

void printVersion()
{
    // The version is the one set on QCoreApplication, so the application's identity has to be set
    // before this is called.
    out() << kProgram << ' ' << QCoreApplication::applicationVersion() << Qt::endl;
}

} // namespace

// `arguments` must not include the program's name: it is put in front below, because the parser
// skips the first element of what it is given.
int runKorvaneSync(const QStringList &arguments, const AppConfig &config)
{
    const QList<Command> all = commands();

    QCommandLineParser top;
    top.setApplicationDescription(topDescription(all));
    const QCommandLineOption help = top.addHelpOption();
    const QCommandLineOption version = top.addVersionOption();
    const QCommandLineOption debug = debugOption();
    top.addOption(debug);
    top.addPositionalArgument(QStringLiteral("command"),
                              QStringLiteral("client-id, export, sync or diagnostics."),
                              QStringLiteral("<command> [options]"));
    // Everything after the command belongs to the command's own parser.
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // parse() is used and not process(), which would print its own messages and end the program;
    // this way every path returns a status from here.
    if (!top.parse(QStringList{kProgram} + arguments))
        return usageError(top.errorText(), kProgram + QStringLiteral(" --help"));
    if (top.isSet(debug))
        Diagnostics::enableTraces();
    // Comes before the test for help, so --version wins when both are given.
    if (top.isSet(version)) {
        printVersion();
        return 0;
    }
    const QStringList positional = top.positionalArguments();
    // The same help is printed in both cases, but only asking for it is a success; a call without
    // a command returns 2.
    if (top.isSet(help) || positional.isEmpty()) {
        out() << top.helpText();
        return top.isSet(help) ? 0 : 2;
    }

    const QString name = positional.first();
    const auto command =
        std::find_if(all.begin(), all.end(), [&](const Command &c) { return c.name == name; });
    if (command == all.end())
        return usageError(QStringLiteral("unknown command \"%1\"").arg(name),
                          kProgram + QStringLiteral(" --help"));

    QCommandLineParser parser;
    parser.setApplicationDescription(command->summary);
    const QCommandLineOption commandHelp = parser.addHelpOption();
    // Declared on both parsers, so traces can be asked for before or after the command: "--debug
    // sync" and "sync --debug" both work.
    parser.addOption(debug);
    command->declare(parser);
    // In "export --output a.zip" the first parser has left all three words as plain arguments; the
    // name is dropped here and the other two are read as an option and its value.
    if (!parser.parse(QStringList{kProgram + QLatin1Char(' ') + name} + positional.mid(1)))
        return usageError(name + QStringLiteral(": ") + parser.errorText(),
                          kProgram + QLatin1Char(' ') + name + QStringLiteral(" --help"));
    if (parser.isSet(debug))
        Diagnostics::enableTraces();
    // Looked at before the command runs, so that help is given even when a required option such as
    // --output is missing.
    if (parser.isSet(commandHelp)) {
        out() << parser.helpText();
        return 0;
    }
    return command->run(parser, config);
}
