#pragma once

#include <exception>
#include <stop_token>

// Stopping a run: whoever runs work hands it a std::stop_token; long work checks it at each
// piece (a table, a chunk, a request) and throws OperationCancelled once a stop was requested.
class OperationCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "The operation was stopped"; }
};

inline void throwIfStopped(const std::stop_token &token)
{
    if (token.stop_requested())
        throw OperationCancelled();
}
