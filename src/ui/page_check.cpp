#include "ui/page_check.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

constexpr int kPageCount = 5;
// Generous: the first frame of a cold start on a slow machine loads every QML plugin.
constexpr int kFrameDeadlineMs = 60'000;

} // namespace

PageCheck::PageCheck(QQmlEngine &engine)
{
    // The engine prints each warning itself; the check only counts them.
    connect(&engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
        _warnings += int(warnings.size());
        // A dialog whose implementation did not load: Qt 6.4 dereferences it before open()
        // returns, and before the engine prints the warning, so both are done here.
        if (_openingDialog) {
            for (const QQmlError &warning : warnings)
                std::cerr << warning.toString().toStdString() << std::endl;
            std::cerr << "check-pages: a dialog's implementation did not load" << std::endl;
            std::cout << "check-pages: failed" << std::endl;
            std::_Exit(1);
        }
    });
}

void PageCheck::run(QQuickWindow &window)
{
    _window = &window;
    _mainWindow = window.findChild<QObject *>(QStringLiteral("mainWindow"));
    if (!_mainWindow) {
        std::cerr << "check-pages: the main window is missing" << std::endl;
        finish(false);
        return;
    }
    selectNext();
}

void PageCheck::selectNext()
{
    ++_index;
    if (_index == kPageCount) {
        finish(_warnings == 0);
        return;
    }
    _mainWindow->setProperty("selectedIndex", _index);
    afterNextFrame("page", [this] {
        const auto *page = _mainWindow->property("currentPage").value<QQuickItem *>();
        if (!page) {
            std::cerr << "check-pages: page " << _index << " was not built" << std::endl;
            finish(false);
            return;
        }
        std::cout << "check-pages: " << page->objectName().toStdString() << " loaded" << std::endl;
        // Their implementation (a native one, or Qt's QML one) is loaded only when they open.
        QList<QPointer<QObject>> dialogs;
        for (QObject *child : page->findChildren<QObject *>())
            if (child->inherits("QQuickAbstractDialog"))
                dialogs.append(child);
        openDialogs(dialogs, 0);
    });
}

void PageCheck::openDialogs(const QList<QPointer<QObject>> &dialogs, qsizetype next)
{
    if (next == dialogs.size()) {
        // Out of the frame's signal, so that the next page is built between frames.
        QTimer::singleShot(0, this, &PageCheck::selectNext);
        return;
    }
    QPointer<QObject> dialog = dialogs[next];
    if (!dialog) {
        openDialogs(dialogs, next + 1);
        return;
    }
    _openingDialog = true;
    QMetaObject::invokeMethod(dialog, "open");
    _openingDialog = false;
    afterNextFrame("dialog", [this, dialogs, next, dialog] {
        if (dialog) {
            // A dialog whose implementation did not load stays closed.
            if (!dialog->property("visible").toBool()) {
                std::cerr << "check-pages: " << dialog->objectName().toStdString() << " did not open"
                          << std::endl;
                finish(false);
                return;
            }
            std::cout << "check-pages: " << dialog->objectName().toStdString() << " opened" << std::endl;
            QMetaObject::invokeMethod(dialog, "close");
        }
        openDialogs(dialogs, next + 1);
    });
}

void PageCheck::afterNextFrame(const char *what, std::function<void()> then)
{
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    const auto drawn = std::make_shared<QMetaObject::Connection>();
    *drawn = connect(_window, &QQuickWindow::frameSwapped, this, [drawn, deadline, then] {
        disconnect(*drawn);
        deadline->deleteLater();
        then();
    });
    connect(deadline, &QTimer::timeout, this, [this, drawn, what] {
        disconnect(*drawn);
        std::cerr << "check-pages: " << what << " " << _index << " was not drawn within "
                  << kFrameDeadlineMs / 1000 << " s" << std::endl;
        finish(false);
    });
    deadline->start(kFrameDeadlineMs);
    _window->update();
}

void PageCheck::finish(bool passed)
{
    if (_finished)
        return;
    _finished = true;
    if (_warnings > 0)
        std::cerr << "check-pages: " << _warnings << " QML warning(s), printed above" << std::endl;
    std::cout << "check-pages: " << (passed ? "passed" : "failed") << std::endl;
    QCoreApplication::exit(passed ? 0 : 1);
}
