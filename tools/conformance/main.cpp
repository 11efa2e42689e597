// korvane-conformance: runs the program's requests against a project's Storage service and
// says where the project answers differently from what the program expects. It stores a few
// throw-away objects named like the program's ("korvane_data_conformance-…") and deletes them
// afterwards where the project's policies allow it, naming those it could not delete.
//
//   korvane-conformance --url URL --key ANON_KEY [--bucket NAME] [--standard-limit SIZE]
//                       [--file-size-limit SIZE] [--case ID]... [--details] [--list]
//
// Exit status: 0 when every answer the program relies on agrees, 1 when one differs, 2 when
// the check could not run (bad arguments, or no answer from the project at all).

#include "conformance_cases.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

// The stream is built on first use and lives until the program ends. It buffers, so a line that
// must be seen at once needs Qt::flush after it.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Bytes, or a number with k, M or G (binary units).
std::optional<qint64> parseSize(const QString &text)
{
    // At most 15 digits are taken, so toLongLong() can't overflow on them. The third group only
    // lets "B" or "iB" through and changes nothing: "50M", "50mb" and "50MiB" all give 50 << 20 =
    // 52428800. A sign, a fraction or a space inside gives nullopt.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,15})([kKmMgG]?)(i?[bB])?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    qint64 value = match.captured(1).toLongLong();
    // With no unit letter the second capture is empty and at(0) would read past its end, so that
    // case becomes u'\0' and falls to the default, plain bytes.
    switch (match.captured(2).toLower().isEmpty() ? u'\0' : match.captured(2).toLower().at(0).unicode()) {
    case u'k':
        value <<= 10;
        break;
    case u'm':
        value <<= 20;
        break;
    case u'g':
        value <<= 30;
        break;
    default:
        break;
    }
    return value;
}

// What the command line asks for, checked by main() before check() gets it.
struct Options {
    conformance::Target target;
    // Case ids to run; empty means the whole table.
    QStringList only;
    bool details = false;
};

// Takes its options by value because a coroutine outlives the call that starts it: the copy lives
// in its frame across each co_await. The result is the program's exit status.
QCoro::Task<int> check(Options options)
{
    using conformance::Weight;
    std::vector<conformance::Case> cases;
    // Walking the table rather than the ids keeps the table's order and runs a case once even if
    // its id was given twice.
    for (const conformance::Case &item : conformance::requestCases())
        if (options.only.isEmpty() || options.only.contains(item.id))
            cases.push_back(item);

    out() << "Checking " << options.target.url << "/storage/v1 (bucket " << options.target.bucket
          << ") with the anonymous key: " << cases.size() << (cases.size() == 1 ? " case.\n" : " cases.\n")
          << Qt::flush;
    // A project that does not answer at all would make every case wait for its time-out.
    const QString away = co_await conformance::unreachable(options.target);
    // An empty text means that the project answered; otherwise it holds the reason, and no case is
    // run.
    if (!away.isEmpty()) {
        out() << "The project does not answer: " << away << "\n" << Qt::flush;
        co_return 2;
    }
    int differing = 0;
    int run = 0;
    QStringList objects;
    // The cases run one after another, each awaited before the next starts. They share one target
    // and so one run tag.
    for (const conformance::Case &item : cases) {
        const conformance::CaseResult result = co_await conformance::runCase(item, options.target);
        objects += result.objects;
        QString verdict;
        // A case that could not run counts neither as run nor as differing, but its object names
        // were already taken above, so they are still cleaned up.
        if (!result.notRun.isEmpty()) {
            verdict = QStringLiteral("not run");
        } else {
            ++run;
            // Only relied-on answers decide the verdict and, through this counter, the exit
            // status. A case whose details alone differ still reads "agrees".
            if (!result.agrees(Weight::Relied)) {
                verdict = QStringLiteral("DIFFERS");
                ++differing;
            } else {
                verdict = QStringLiteral("agrees");
            }
        }
        out() << "  " << verdict.leftJustified(8) << ' ' << item.id.leftJustified(36) << ' ' << item.title
              << '\n';
        if (!result.notRun.isEmpty())
            out() << "           not run: " << result.notRun << '\n';
        int detailsDiffering = 0;
        for (const conformance::Check &checked : result.checks) {
            if (checked.agrees)
                continue;
            // A differing detail is only counted unless --details is set; a differing relied-on
            // check is printed either way.
            if (checked.weight == Weight::Detail && !options.details) {
                ++detailsDiffering;
                continue;
            }
            out() << "           " << (checked.weight == Weight::Detail ? "(a detail) " : "") << checked.step
                  << ": expected " << checked.expected << "; the project answered " << checked.got << '\n';
        }
        if (detailsDiffering > 0)
            out() << "           " << detailsDiffering
                  << " detail(s) the program does not rely on differ from the self-hosted server's answers "
                     "(--details shows them)\n";
        // Flushed after each case, so that progress shows while the next one waits for the
        // network.
        out() << Qt::flush;
    }

    // One attempt per name is enough, even if a name was reported more than once.
    objects.removeDuplicates();
    if (!objects.isEmpty()) {
        // Runs after the last case, so no case loses an object that it still needs. What remains
        // is reported below but leaves the exit status alone.
        const conformance::Removal removal = co_await conformance::removeObjects(options.target, objects);
        if (removal.left.isEmpty() && removal.unchecked.isEmpty()) {
            out() << "\nThe throw-away objects of this check are deleted.\n";
        }
        if (!removal.left.isEmpty()) {
            out() << "\nThe project's policies do not let the anonymous key delete these throw-away objects "
                     "(docs/cloud-setup.sql gives it no delete); delete them in the project's dashboard "
                     "(Storage, bucket "
                  << options.target.bucket << "):\n";
            for (const QString &name : removal.left)
                out() << "  " << name << '\n';
        }
        if (!removal.unchecked.isEmpty()) {
            out() << "\nThe project did not say whether these throw-away objects are gone; look for them in "
                     "the project's dashboard (Storage, bucket "
                  << options.target.bucket << "):\n";
            for (const QString &name : removal.unchecked)
                out() << "  " << name << '\n';
        }
    }

    // The totals leave out cases that were not run: with 12 chosen, 2 not run and 1 differing, the
    // line says "1 of 10".
    if (differing == 0)
        out() << "\nResult: the project answers "
              << (run == 1 ? QStringLiteral("the one case") : QStringLiteral("all %1 cases").arg(run))
              << " run as the program expects.\n";
    else
        out() << "\nResult: " << differing << " of " << run
              << " cases answer differently from what the program expects (DIFFERS above).\n";
    out() << Qt::flush;
    co_return differing == 0 ? 0 : 1;
}

} // namespace

// Checks the arguments in full before any request goes out, then runs check() inside the event
// loop, which its network waits need, and returns the status it leaves.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-conformance"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs Korvane Cloud Sync's requests against a Supabase project's Storage service and "
                       "prints what the project answers differently from what the program expects."));
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"),
                                 QStringLiteral("The project's URL (https://<project>.supabase.co)."),
                                 QStringLiteral("URL"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The project's anonymous (anon) key."),
                                 QStringLiteral("ANON_KEY"));
    const QCommandLineOption bucket(QStringLiteral("bucket"),
                                    QStringLiteral("The bucket (default: Korvane)."), QStringLiteral("NAME"),
                                    QStringLiteral("Korvane"));
    const QCommandLineOption standardLimit(
        QStringLiteral("standard-limit"),
        QStringLiteral("The project's standard upload limit; the over-limit case sends one byte more."),
        QStringLiteral("SIZE"));
    const QCommandLineOption fileSizeLimit(
        QStringLiteral("file-size-limit"),
        QStringLiteral("The project's upload file size limit (default: a size over any project's)."),
        QStringLiteral("SIZE"));
    const QCommandLineOption only(QStringLiteral("case"), QStringLiteral("Run only this case (repeatable)."),
                                  QStringLiteral("ID"));
    const QCommandLineOption details(
        QStringLiteral("details"),
        QStringLiteral("Also show the differing details the program does not rely on."));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the cases and exit."));
    parser.addOptions({url, key, bucket, standardLimit, fileSizeLimit, only, details, list});
    parser.process(app);

    // Handled before the URL and the key are looked at, so the list can be had without a project.
    if (parser.isSet(list)) {
        for (const conformance::Case &item : conformance::requestCases())
            out() << item.id.leftJustified(36) << ' ' << item.title << '\n';
        return 0;
    }
    // Writes to stderr, apart from the report on stdout, and gives the exit status for bad
    // arguments, so callers can return its result directly.
    const auto usage = [](const QString &message) {
        std::fprintf(stderr, "korvane-conformance: %s\n", qPrintable(message));
        return 2;
    };
    Options options;
    options.target.url = parser.value(url).trimmed();
    while (options.target.url.endsWith(QLatin1Char('/')))
        options.target.url.chop(1);
    const QUrl parsed(options.target.url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != u"https" && parsed.scheme() != u"http"))
        return usage(QStringLiteral("--url must be the project's http(s) URL"));
    options.target.anonKey = parser.value(key).trimmed();
    if (options.target.anonKey.isEmpty())
        return usage(QStringLiteral("--key (the project's anonymous key) is missing"));
    options.target.bucket = parser.value(bucket);
    // Pairs each size option with the field it fills. An option that is not given leaves its field
    // at 0, which Target reads as "not known".
    for (const auto &[option, field] : {std::pair{&standardLimit, &options.target.standardLimit},
                                        std::pair{&fileSizeLimit, &options.target.fileSizeLimit}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<qint64> size = parseSize(parser.value(*option));
        // Zero is refused because in Target it would mean an unknown limit: "0k" has a valid form
        // but parses to 0.
        if (!size || *size <= 0)
            return usage(
                QStringLiteral("--%1 takes a size in bytes, or with k, M or G").arg(option->names().first()));
        *field = *size;
    }
    options.only = parser.values(only);
    // One unknown id stops the whole run. Ids are compared exactly, case included, so check()
    // later finds at least one case to run.
    for (const QString &id : options.only) {
        const auto &cases = conformance::requestCases();
        if (std::none_of(cases.begin(), cases.end(),
                         [&id](const conformance::Case &item) { return item.id == id; }))
            return usage(QStringLiteral("no case %1 (--list names them)").arg(id));
    }
    options.details = parser.isSet(details);
    // Made once per run, so the object names of different cases carry the same tag.
    options.target.runTag = conformance::newRunTag();

    // Stays 2, "could not run", unless check() finishes and stores its own result.
    int status = 2;
    // Queued rather than called, so that check() starts once app.exec() is running; an exit() made
    // before that would not end the loop.
    QTimer::singleShot(0, &app, [&] {
        // The lambda captures nothing and takes parameters instead: captures live in the lambda
        // object, which is gone after the first suspension, while parameters are kept in the
        // coroutine's frame. The reference to status stays valid because main() waits in
        // app.exec().
        [](Options options, int &status) -> QCoro::Task<> {
            status = co_await check(std::move(options));
            // Only ends the loop. Its 0 is ignored, since main() returns status.
            QCoreApplication::exit(0);
        }(options, status);
    });
    app.exec();
    return status;
}
