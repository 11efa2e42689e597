#pragma once

// What the benchmarks share: their command-line options, a HOME of their own for the programs
// they start, and a child process timed with its peak memory.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace bench {

// The value after `name` in the arguments, or the fallback.
inline QString option(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

// --work, absolute: where the databases, archives and homes go.
inline QString workFolder(const QStringList &arguments)
{
    return QFileInfo(option(arguments, QStringLiteral("--work"),
                            QDir::tempPath() + QStringLiteral("/korvane-bench")))
        .absoluteFilePath();
}

// This process and the programs it starts use `home` for their settings and folders, so that
// nothing touches the user's own.
inline void useHome(const QString &home)
{
    QDir().mkpath(home);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
}

struct ChildRun {
    double seconds = 0;
    long peakKiB = 0; // the largest resident set of the child or of any child of its own
    bool ok = false;
};

enum class ChildOutput { Hidden, ErrorsShown, Shown };

// Runs a command as a child and waits for it.
inline ChildRun runChild(const QStringList &command, ChildOutput output)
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
        // The commands' own output would bury the table.
        const int null = open("/dev/null", O_WRONLY);
        if (output != ChildOutput::Shown)
            dup2(null, STDOUT_FILENO);
        if (output == ChildOutput::Hidden)
            dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ChildRun result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace bench
