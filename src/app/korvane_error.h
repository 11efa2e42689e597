#pragma once

#include <QString>

#include <exception>
#include <string>

// An error that carries the text the activity log shows for it. Errors raised by the
// sync run itself read "Exception: " followed by their message; others (storage refusals,
// file-system failures) carry their own text.
class KorvaneError : public std::exception {
public:
    explicit KorvaneError(QString text) : _text(std::move(text)), _utf8(_text.toStdString()) {}

    // An error raised by the run with a message: its text form is "Exception: " + message.
    static KorvaneError withMessage(const QString &message)
    {
        return KorvaneError(QStringLiteral("Exception: ") + message);
    }

    const QString &text() const { return _text; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _text;
    std::string _utf8;
};

// A file-system failure, with the operation, the path and the operating system's message.
inline KorvaneError fileSystemError(const QString &operation, const QString &path, const QString &osMessage)
{
    return KorvaneError(QStringLiteral("FileSystemException: %1, path = '%2' (OS Error: %3)")
                            .arg(operation, path, osMessage));
}
