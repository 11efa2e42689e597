#pragma once

// korvane-sync (or its test host) run as a child process, the way a shell or a scheduler runs it.

#include "emulator_process.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace cli_test {

struct Result {
    int exitCode = -1; // -1: still running after two minutes; -2: ended by a signal or a crash
    QString out;
    QString err;
};

inline Result run(const QString &program, const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Result result;
    if (!process.waitForFinished(120'000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The environment that points the test host at a test's own emulator.
inline QProcessEnvironment against(const EmulatorProcess &cloud)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_URL"), cloud.url());
    environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_KEY"), cloud.anonKey());
    return environment;
}

} // namespace cli_test
