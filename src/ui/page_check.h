#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QQmlEngine;
class QQuickWindow;

// korvane-cloud-sync --check-pages: whether an installation can show the whole window. Every
// page is selected and drawn in turn, and each dialog of QtQuick.Dialogs that a page holds is
// opened and closed once; any QML warning on the way (a missing module, a plugin that does not
// load, a type error) makes the check fail.
class PageCheck : public QObject {
    Q_OBJECT
public:
    static constexpr char kOption[] = "--check-pages";

    // Before the root is loaded, so that its own warnings count.
    explicit PageCheck(QQmlEngine &engine);

    // Once the window is shown: goes through the pages, then ends the event loop with 0 when
    // everything was drawn without a warning, 1 otherwise.
    void run(QQuickWindow &window);

private:
    void selectNext();
    void openDialogs(const QList<QPointer<QObject>> &dialogs, qsizetype next);
    void afterNextFrame(const char *what, std::function<void()> then);
    void finish(bool passed);

    QQuickWindow *_window = nullptr;
    QObject *_mainWindow = nullptr;
    int _warnings = 0;
    int _index = -1;
    bool _finished = false;
    bool _openingDialog = false;
};
