/*
 * Turns an HTTP answer that refused a request into a StorageError with the secret cut out. The
 * answer is read in one of three ways: as an answer to HEAD, as plain text when the body is not a
 * JSON object, or member by member through jsonText(). The status code ends up as text whichever
 * way is taken.
 */
#include "cloud/storage_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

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
        // Whole numbers go through qint64 because QString::number(double) keeps six significant
        // digits: 1234567 would become "1.23457e+06". Below 1e15 a double holds integers exactly.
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
    default:
        return QStringLiteral("null");
    }
}

} // namespace

StorageError StorageError::fromAnswer(int httpStatus, const QString &reason, const QByteArray &body,
                                      bool head, const QString &secret)
{
    // Peers and error strings may echo what they were sent; the key never goes further.
    const auto redacted = [&secret](QString text) {
        // Replacing an empty text would put the marker between all the characters.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("[redacted]"));
        return text;
    };
    const QString status = QString::number(httpStatus);
    const QString bodyText = QString::fromUtf8(body);
    if (head)
        return StorageError(redacted(bodyText.isEmpty() ? reason : bodyText), status, std::nullopt);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return StorageError(redacted(bodyText), status, std::nullopt);

    const QJsonObject object = document.object();
    const QJsonValue message = object.value(QLatin1String("message"));
    const QJsonValue statusCode = object.value(QLatin1String("statusCode"));
    const QJsonValue error = object.value(QLatin1String("error"));
    // A code in the body wins over the HTTP status: HTTP 400 with "statusCode": 404 gives "404".
    // Only an absent member falls back; a JSON null counts as present and becomes the text "null".
    return StorageError(redacted(message.isUndefined() ? bodyText : jsonText(message)),
                        statusCode.isUndefined() ? status : redacted(jsonText(statusCode)),
                        error.isUndefined() ? std::nullopt
                                            : std::optional<QString>(redacted(jsonText(error))));
}
