/*
 * Checks how a refused storage request becomes one status to act on and one text to show. Each row
 * of the table gives an HTTP status, a body and the kind of route; statusAndText() passes them to
 * StorageError::fromAnswer() with a fixed reason phrase and key, and compares both results. The
 * status and the text are checked apart because they may differ: a code in the body can be shown
 * without being obeyed. The last test uses a body that repeats the key and expects it to be gone
 * from the text.
 */
#include "cloud/storage_error.h"
#include "support/test_environment.h"

#include <QTest>

using Route = StorageError::Route;

// QTest stores column values by their meta type, which is how a Route travels from the table to
// QFETCH.
Q_DECLARE_METATYPE(Route)

class TestStorageError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusAndText_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Route>("route");
        QTest::addColumn<int>("status"); // the one the program decides on
        QTest::addColumn<QString>("text");

        // The object routes answer every refusal with 400 and put the real code in the body.
        QTest::newRow("code as text")
            << 400 << QByteArray(R"({"statusCode":"404","error":"not_found","message":"Object not found"})")
            << Route::Object << 404
            << QStringLiteral(
                   "StorageException(message: Object not found, statusCode: 404, error: not_found)");
        // A JSON number counts as well as a string of digits, and 413 overrides the 400 of the
        // answer. A missing error field is printed as null.
        QTest::newRow("code as a number")
            << 400 << QByteArray(R"({"statusCode":413,"message":"too big"})") << Route::Object << 413
            << QStringLiteral("StorageException(message: too big, statusCode: 413, error: null)");
        // With no code in the body, the HTTP status fills both places: 401 is returned and also
        // shown.
        QTest::newRow("no code")
            << 401 << QByteArray(R"({"message":"Invalid API key"})") << Route::Object << 401
            << QStringLiteral("StorageException(message: Invalid API key, statusCode: 401, error: null)");
        // A code that is no status leaves the answer's own in force, and is shown as it came.
        QTest::newRow("code not a number")
            << 503 << QByteArray(R"({"statusCode":"busy","message":"later"})") << Route::Object << 503
            << QStringLiteral("StorageException(message: later, statusCode: busy, error: null)");
        QTest::newRow("code of four digits")
            << 400 << QByteArray(R"({"statusCode":"4040","message":"m"})") << Route::Object << 400
            << QStringLiteral("StorageException(message: m, statusCode: 4040, error: null)");
        QTest::newRow("code with a sign")
            << 400 << QByteArray(R"({"statusCode":"+404","message":"m"})") << Route::Object << 400
            << QStringLiteral("StorageException(message: m, statusCode: +404, error: null)");
        // 99 and, in the next row, 600 lie just outside the range of HTTP statuses, 100 to 599.
        QTest::newRow("code below any status")
            << 500 << QByteArray(R"({"statusCode":99,"message":"m"})") << Route::Object << 500
            << QStringLiteral("StorageException(message: m, statusCode: 99, error: null)");
        QTest::newRow("code above any status")
            << 400 << QByteArray(R"({"statusCode":600,"message":"m"})") << Route::Object << 400
            << QStringLiteral("StorageException(message: m, statusCode: 600, error: null)");
        // The fraction must not be cut off to give 404: the status stays 400 and the text shows
        // 404.5.
        QTest::newRow("code with a fraction")
            << 400 << QByteArray(R"({"statusCode":404.5,"message":"m"})") << Route::Object << 400
            << QStringLiteral("StorageException(message: m, statusCode: 404.5, error: null)");
        QTest::newRow("code empty") << 502 << QByteArray(R"({"statusCode":"","message":"m"})")
                                    << Route::Object << 502
                                    << QStringLiteral(
                                           "StorageException(message: m, statusCode: , error: null)");
        // A code that is present but null is not treated like a missing one: the text says null
        // instead of the HTTP status, though 400 is still the status in force.
        QTest::newRow("code null") << 400 << QByteArray(R"({"statusCode":null,"message":"m"})")
                                   << Route::Object << 400
                                   << QStringLiteral(
                                          "StorageException(message: m, statusCode: null, error: null)");
        // A body that cannot be parsed becomes the message as a whole.
        QTest::newRow("not JSON")
            << 502 << QByteArray("<html>Bad gateway</html>") << Route::Object << 502
            << QStringLiteral(
                   "StorageException(message: <html>Bad gateway</html>, statusCode: 502, error: null)");
        // An answer to HEAD carries no body, so the reason phrase has to serve as the message.
        QTest::newRow("HEAD, body ignored")
            << 400 << QByteArray() << Route::Head << 400
            << QStringLiteral("StorageException(message: Bad Request, statusCode: 400, error: null)");
        // The line break at the end of the plain text must not reach the message.
        QTest::newRow("resumable, plain text")
            << 409 << QByteArray("The resource already exists\n") << Route::Resumable << 409
            << QStringLiteral("StorageException(message: The resource already exists, statusCode: "
                              "409, error: null)");
        // JSON is understood on this route too, and its code wins: 403 over 400.
        QTest::newRow("resumable, JSON")
            << 400 << QByteArray(R"({"statusCode":"403","error":"Unauthorized","message":"no"})")
            << Route::Resumable << 403
            << QStringLiteral("StorageException(message: no, statusCode: 403, error: Unauthorized)");
        // With nothing in the body the message falls back to the reason phrase, which the test
        // fixes at "Bad Request" even for a 500.
        QTest::newRow("resumable, empty")
            << 500 << QByteArray() << Route::Resumable << 500
            << QStringLiteral("StorageException(message: Bad Request, statusCode: 500, error: null)");
    }

    void statusAndText()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(Route, route);
        QFETCH(int, status);
        QFETCH(QString, text);
        // The key occurs in none of the rows, so cutting it out cannot alter the texts expected
        // there.
        const StorageError error = StorageError::fromAnswer(httpStatus, QStringLiteral("Bad Request"), body,
                                                            route, QStringLiteral("key-1"));
        QCOMPARE(error.status(), status);
        QCOMPARE(error.text(), text);
    }

    void keyIsCutOutOfEveryPart()
    {
        // The key stands in all three fields, alone or within other words. Only the key itself is
        // replaced, so the text around it, such as "Bearer", stays readable.
        const StorageError error = StorageError::fromAnswer(
            400, QStringLiteral("Bad Request"),
            R"({"statusCode":"key-1","error":"bad key-1","message":"Bearer key-1 refused"})", Route::Object,
            QStringLiteral("key-1"));
        QCOMPARE(error.text(),
                 QStringLiteral("StorageException(message: Bearer [redacted] refused, statusCode: "
                                "[redacted], error: bad [redacted])"));
        // The code in the body is no number, so the HTTP status remains in force.
        QCOMPARE(error.status(), 400);
    }
};

KORVANE_TEST_MAIN(TestStorageError)
#include "tst_storage_error.moc"
