#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>

// Runs blocking work on the thread pool and awaits it. An exception thrown by the work is
// carried back and rethrown on the awaiting thread as itself (QtConcurrent alone would
// wrap anything that is not a QException into QUnhandledException).
template <typename Work> auto runOffThread(Work work) -> QCoro::Task<std::invoke_result_t<Work &>>
{
    using Result = std::invoke_result_t<Work &>;
    if constexpr (std::is_void_v<Result>) {
        std::exception_ptr failure = co_await QtConcurrent::run([work = std::move(work)]() mutable {
            try {
                work();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    } else {
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr failure;
        };
        Outcome outcome = co_await QtConcurrent::run([work = std::move(work)]() mutable {
            Outcome out;
            try {
                out.value.emplace(work());
            } catch (...) {
                out.failure = std::current_exception();
            }
            return out;
        });
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        co_return std::move(*outcome.value);
    }
}
