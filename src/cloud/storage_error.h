#pragma once

#include "app/korvane_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct HttpAnswer;

// A refusal by the Storage service: its message, its status and its error name, when given.
//
// The status is an integer, the one the retry rule and the callers decide on: the code in a
// JSON error body (the object routes answer every refusal with HTTP 400 and put the real code
// there) when it is a whole number from 100 to 599, given as a number or as digits in a text;
// otherwise the answer's own HTTP status. A code that is not such a number (empty, "abc",
// 4040) is therefore never read as 0: the answer's status stands, and the text shown keeps
// what the service sent.
class StorageError : public KorvaneError {
public:
    // How the route that answered puts its refusals.
    enum class Route {
        Object,    // the object routes: a JSON error object, or text
        Head,      // HEAD, which has no body to speak of: the body or else the reason phrase
        Resumable, // the resumable routes: their real status, and mostly the message as text
    };

    StorageError(QString message, int status, QString statusCode, std::optional<QString> error)
        : KorvaneError(describe(message, statusCode, error)), _message(std::move(message)), _status(status),
          _statusCode(std::move(statusCode)), _error(std::move(error))
    {
    }

    // The error an answer outside 200-299 stands for. `secret` is cut out of every part.
    static StorageError fromAnswer(int httpStatus, const QString &reason, const QByteArray &body, Route route,
                                   const QString &secret);
    static StorageError fromAnswer(const HttpAnswer &answer, Route route, const QString &secret);

    const QString &message() const { return _message; }
    int status() const { return _status; }
    // The status code as the service gave it, for display.
    const QString &statusCode() const { return _statusCode; }
    const std::optional<QString> &error() const { return _error; }

private:
    static QString describe(const QString &message, const QString &statusCode,
                            const std::optional<QString> &error)
    {
        return QStringLiteral("StorageException(message: %1, statusCode: %2, error: %3)")
            .arg(message, statusCode, error.value_or(QStringLiteral("null")));
    }

    QString _message;
    int _status;
    QString _statusCode;
    std::optional<QString> _error;
};
