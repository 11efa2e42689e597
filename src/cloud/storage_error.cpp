/*
 * Turns a refused HTTP answer into a StorageError. fromAnswer() picks the message by route: HEAD
 * and plain-text resumable answers use the body or the reason phrase, the rest are parsed as a
 * JSON object, with the raw body as fallback. The JSON members pass through jsonText() for display
 * and statusNumber() for the status that callers decide on, and texts taken from the answer have
 * the secret replaced.
 */
#include "cloud/storage_error.h"

#include "cloud/http_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

// A member of an error answer as text; servers send the status code as text or as a number.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers are written as integers, since QString::number on a double keeps six
        // digits and would turn 1234567 into "1.23457e+06". The bound keeps the cast within
        // qint64's range.
        if (std::trunc(number) == number && std::abs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Covers JSON null and a missing value.
    default:
        return QStringLiteral("null");
    }
}

// The status a body's code stands for, when it is a whole number a status can be.
std::optional<int> statusNumber(const QJsonValue &value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString();
        bool valid = false;
        // Exactly three digits, so "0404" and " 404" are refused. isDigit also accepts digits of
        // other scripts, so toInt's own verdict still counts.
        if (text.size() != 3 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        number = text.toInt(&valid);
        if (!valid)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Refuses 404.5, 99 and 600, and also the text "099", which passes the digit test above.
    if (std::trunc(number) != number || number < 100 || number > 599)
        return std::nullopt;
    return int(number);
}

} // namespace

StorageError StorageError::fromAnswer(const HttpAnswer &answer, Route route, const QString &secret)
{
    return fromAnswer(answer.status, QString::fromLatin1(answer.reason), answer.body, route, secret);
}

StorageError StorageError::fromAnswer(int httpStatus, const QString &reason, const QByteArray &body,
                                      Route route, const QString &secret)
{
    // Peers and error strings may echo what they were sent; the key never goes further.
    const auto redacted = [&secret](QString text) {
        // Replacing an empty text would match between all characters and fill the message with
        // markers.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("[redacted]"));
        return text;
    };
    const QString status = QString::number(httpStatus);
    const QString bodyText = QString::fromUtf8(body);
    if (route == Route::Head)
        return StorageError(redacted(bodyText.isEmpty() ? reason : bodyText), httpStatus, status,
                            std::nullopt);
    // The resumable routes put their message as plain text, now and then as a JSON object.
    if (route == Route::Resumable && !body.trimmed().startsWith('{')) {
        const QString message = bodyText.trimmed();
        return StorageError(redacted(message.isEmpty() ? reason : message), httpStatus, status, std::nullopt);
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body that does not parse, or is an array, is shown whole under the HTTP status.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return StorageError(redacted(bodyText), httpStatus, status, std::nullopt);

    const QJsonObject object = document.object();
    const QJsonValue message = object.value(QLatin1String("message"));
    const QJsonValue statusCode = object.value(QLatin1String("statusCode"));
    const QJsonValue error = object.value(QLatin1String("error"));
    // HTTP 400 with statusCode "404" gives status 404 and text "404"; with "abc" the status is 400
    // and the text "abc". Without a message member the whole body is shown. An error member of
    // null becomes the text "null", while a missing one stays nullopt.
    return StorageError(redacted(message.isUndefined() ? bodyText : jsonText(message)),
                        statusNumber(statusCode).value_or(httpStatus),
                        statusCode.isUndefined() ? status : redacted(jsonText(statusCode)),
                        error.isUndefined() ? std::nullopt
                                            : std::optional<QString>(redacted(jsonText(error))));
}
