#pragma once

#include "app/korvane_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A refusal by the Storage service: its message, its status code as text (the code in the
// answer's body when there is one, else the HTTP status) and its error name, when given.
class StorageError : public KorvaneError {
public:
    StorageError(QString message, QString statusCode, std::optional<QString> error)
        : KorvaneError(describe(message, statusCode, error)), _message(std::move(message)),
          _statusCode(std::move(statusCode)), _error(std::move(error))
    {
    }

    // The error an answer outside 200-299 stands for: a JSON body's "message", "statusCode" and
    // "error" (the whole body as the message when it is not a JSON object; for HEAD, which has no
    // body to speak of, the body or else the reason phrase). `secret` is cut out of every part.
    static StorageError fromAnswer(int httpStatus, const QString &reason, const QByteArray &body, bool head,
                                   const QString &secret);

    const QString &message() const { return _message; }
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
    QString _statusCode;
    std::optional<QString> _error;
};
