#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Independent readers (python3, unzip, openssl) run as separate processes; found on the PATH.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

inline ToolRun runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(30000))
        return run;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// A helper script of the test data folder.
inline QString script(const char *name)
{
    return QStringLiteral(KORVANE_TEST_DATA_DIR "/payload/") + QLatin1String(name);
}

// Runs a Python script file with the arguments after it.
inline ToolRun runPython(const QString &scriptPath, const QStringList &arguments)
{
    return runTool(findTool(QStringLiteral("python3")), QStringList{scriptPath} + arguments);
}
