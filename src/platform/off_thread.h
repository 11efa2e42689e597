#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>

namespace offthread_detail {

template <typename Result> struct Outcome {
    std::optional<Result> value;
    std::exception_ptr failure;
};

template <typename Result> QCoro::Task<Result> finish(QFuture<Outcome<Result>> future)
{
    Outcome<Result> outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

inline QCoro::Task<> finishVoid(QFuture<std::exception_ptr> future)
{
    const std::exception_ptr failure = co_await future;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace offthread_detail

// Runs blocking work on the thread pool and awaits it. An exception thrown by the work is
// carried back and rethrown on the awaiting thread as itself (QtConcurrent alone would
// wrap anything that is not a QException into QUnhandledException).
// Deliberately not a coroutine itself: the callable is moved straight into the pool's task
// rather than through a coroutine frame (GCC 12 mishandles non-trivial coroutine arguments).
template <typename Work>
auto runOffThread(Work &&work) -> QCoro::Task<std::invoke_result_t<std::decay_t<Work> &>>
{
    using Callable = std::decay_t<Work>;
    using Result = std::invoke_result_t<Callable &>;
    if constexpr (std::is_void_v<Result>) {
        return offthread_detail::finishVoid(
            QtConcurrent::run([work = Callable(std::forward<Work>(work))]() mutable -> std::exception_ptr {
                try {
                    work();
                    return {};
                } catch (...) {
                    return std::current_exception();
                }
            }));
    } else {
        return offthread_detail::finish<Result>(
            QtConcurrent::run([work = Callable(std::forward<Work>(work))]() mutable {
                offthread_detail::Outcome<Result> out;
                try {
                    out.value.emplace(work());
                } catch (...) {
                    out.failure = std::current_exception();
                }
                return out;
            }));
    }
}
