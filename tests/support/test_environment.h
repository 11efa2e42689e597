#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTest>

// Points HOME and the XDG folders at a fresh temporary folder, so every test process
// has its own settings store, documents folder and application data.
// Must run before the application object is created. Returns the folder.
QString prepareHermeticHome();

// For a test that needs a tool or device the set-up installs (python3, unzip, openssl, /dev/full):
// skipped where it is missing on a developer's machine, a failure in CI (CI=true), where a
// missing tool means the set-up is broken and the test would otherwise prove nothing.
#define KORVANE_SKIP_WITHOUT_TOOL(message)                                                                   \
    do {                                                                                                     \
        if (qEnvironmentVariableIsSet("CI"))                                                                 \
            QFAIL(message " (the set-up must provide it in CI)");                                            \
        QSKIP(message);                                                                                      \
    } while (false)

#define KORVANE_TEST_MAIN_WITH(AppType, TestClass)                                                           \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        prepareHermeticHome();                                                                               \
        AppType app(argc, argv);                                                                             \
        QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));                                    \
        QCoreApplication::setApplicationName(QStringLiteral("Korvane Cloud Sync"));                          \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }

#define KORVANE_TEST_MAIN(TestClass) KORVANE_TEST_MAIN_WITH(QCoreApplication, TestClass)
