#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTest>

// Points HOME and the XDG folders at a fresh temporary folder, so every test process
// has its own settings store, documents folder and application data.
// Must run before the application object is created. Returns the folder.
QString prepareHermeticHome();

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
