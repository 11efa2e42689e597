#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcKorvane)

// The process's diagnostic logger. Services write records with a level and a fixed
// prefix; a development build prints them to the console, a release build drops each
// record before its text is formatted. Records never reach the activity log or the user.
// Tests install a capture so that they can assert on what a service reported.
class DiagnosticLogger {
public:
    enum class Level { Info, Warning, Error };
    using Capture = std::function<void(Level, const QString &)>;

    DiagnosticLogger() = default;
    DiagnosticLogger(const DiagnosticLogger &) = delete;
    DiagnosticLogger &operator=(const DiagnosticLogger &) = delete;

    // The message is built lazily so that a release build pays nothing for it.
    template <typename Message> void info(Message &&message)
    {
        log(Level::Info, std::forward<Message>(message));
    }
    template <typename Message> void warning(Message &&message)
    {
        log(Level::Warning, std::forward<Message>(message));
    }
    template <typename Message> void error(Message &&message)
    {
        log(Level::Error, std::forward<Message>(message));
    }

    bool admits() const { return consolePrinting() || static_cast<bool>(_capture); }

    // Replaces the capture; an empty function removes it.
    void setCapture(Capture capture) { _capture = std::move(capture); }

    static constexpr bool consolePrinting()
    {
#ifdef KORVANE_DEV_LOG
        return true;
#else
        return false;
#endif
    }

    static QString levelName(Level level);

private:
    template <typename Message> void log(Level level, Message &&message)
    {
        if (!admits())
            return;
        if constexpr (std::is_invocable_v<Message>)
            emitRecord(level, QString(message()));
        else
            emitRecord(level, QString(std::forward<Message>(message)));
    }
    void emitRecord(Level level, const QString &text);

    Capture _capture;
};
