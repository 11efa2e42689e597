#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace blocking_detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *failure)
{
    try {
        value->emplace(co_await task);
    } catch (...) {
        *failure = std::current_exception();
    }
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr *failure)
{
    try {
        co_await task;
    } catch (...) {
        *failure = std::current_exception();
    }
}

} // namespace blocking_detail

// Runs the event loop until the task is done and gives its result, rethrowing its failure.
// QCoro::waitFor alone never returns when the task throws, so failures would hang the caller.
template <typename T> T blockingWait(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(blocking_detail::captureVoid(std::move(task), &failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> value;
        QCoro::waitFor(blocking_detail::capture<T>(std::move(task), &value, &failure));
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
}
