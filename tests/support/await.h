#pragma once

#include "app/korvane_error.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

// Waiting for a coroutine in a test: the event loop runs until the task is done or its
// deadline passes, so a test fails instead of hanging, and an exception becomes a failure
// at the line that waited instead of ending the test program.

namespace test_await {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kDeadline = 120s;

template <typename T> struct State {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

template <typename T> QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

inline QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KorvaneError &korvane) {
        return korvane.text();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

// Runs the task to its end or to the deadline. The state stays valid after a time-out:
// the task goes on in the background and must not touch anything the test frees.
template <typename T>
std::shared_ptr<State<T>> settle(QCoro::Task<T> task, std::chrono::milliseconds deadline)
{
    auto state = std::make_shared<State<T>>();
    {
        // A real event loop, not a polling one: work that hops between threads (an upload
        // fed to Qt's network thread) runs at full speed instead of one step per poll.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        state->loop = &loop;
        QCoro::Task<> watcher = run(std::move(task), state);
        if (!state->done) {
            timer.start(deadline);
            loop.exec();
        }
        state->loop = nullptr;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return state;
}

inline void fail(const QString &message, const std::source_location &where)
{
    QTest::qFail(qPrintable(message), where.file_name(), int(where.line()));
}

} // namespace test_await

// The task's result. A task that throws or is not done by the deadline records a failure at the
// calling line and gives a default value.
template <typename T>
T awaited(QCoro::Task<T> task, std::chrono::milliseconds deadline = test_await::kDeadline,
          std::source_location where = std::source_location::current())
{
    const auto state = test_await::settle(std::move(task), deadline);
    if (!state->done)
        test_await::fail(QStringLiteral("the awaited task was not done after %1 ms").arg(deadline.count()),
                         where);
    else if (state->error)
        test_await::fail(QStringLiteral("the awaited task threw: ") + test_await::describe(state->error),
                         where);
    if constexpr (!std::is_void_v<T>)
        return state->value ? std::move(*state->value) : T{};
}

// The text of the error the task ends with (a KorvaneError's own text, else what()), or none
// when it succeeds. Not being done by the deadline records a failure.
template <typename T>
std::optional<QString> awaitedError(QCoro::Task<T> task,
                                    std::chrono::milliseconds deadline = test_await::kDeadline,
                                    std::source_location where = std::source_location::current())
{
    const auto state = test_await::settle(std::move(task), deadline);
    if (!state->done) {
        test_await::fail(QStringLiteral("the awaited task was not done after %1 ms").arg(deadline.count()),
                         where);
        return QStringLiteral("<not done>");
    }
    if (state->error)
        return test_await::describe(state->error);
    return std::nullopt;
}
