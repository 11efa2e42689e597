#pragma once

// Checks an uploaded archive against the inventory database it was made from, with readers
// that share no code with the program: Python's zipfile unpacks it, the OpenSSL command line
// decrypts each envelope, and the rows are read back with the SQLite C API.
// Qt Test style: a mismatch fails the running test function (see QTest::currentTestFailed()).

#include "support/external_tools.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sqlite3.h>

namespace payload_check {

// One table's records, in order, against `SELECT *` of that table.
inline void compareRecords(sqlite3 *db, const QString &table, const QJsonArray &records)
{
    sqlite3_stmt *raw = nullptr;
    QCOMPARE(
        sqlite3_prepare_v2(db, QByteArray("SELECT * FROM " + table.toUtf8()).constData(), -1, &raw, nullptr),
        SQLITE_OK);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, sqlite3_finalize);
    int row = 0;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        QVERIFY2(row < records.size(), qPrintable(table + QStringLiteral(": fewer records than rows")));
        const QJsonObject record = records.at(row++).toObject();
        QCOMPARE(record.size(), sqlite3_column_count(raw));
        for (int c = 0; c < sqlite3_column_count(raw); ++c) {
            const QJsonValue value = record.value(QString::fromUtf8(sqlite3_column_name(raw, c)));
            switch (sqlite3_column_type(raw, c)) {
            case SQLITE_NULL:
                QVERIFY(value.isNull());
                break;
            case SQLITE_INTEGER:
                QCOMPARE(value.toInteger(), sqlite3_column_int64(raw, c));
                break;
            case SQLITE_FLOAT:
                QCOMPARE(value.toDouble(), sqlite3_column_double(raw, c));
                break;
            case SQLITE_TEXT:
                QCOMPARE(value.toString(),
                         QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(raw, c)),
                                           sqlite3_column_bytes(raw, c)));
                break;
            case SQLITE_BLOB: {
                const QJsonArray bytes = value.toArray();
                const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(raw, c));
                QCOMPARE(bytes.size(), sqlite3_column_bytes(raw, c));
                for (int b = 0; b < bytes.size(); ++b)
                    QCOMPARE(bytes.at(b).toInt(), int(blob[b]));
                break;
            }
            }
        }
    }
    QCOMPARE(row, records.size());
}

// Unzips the archive with Python's zipfile into `folder`; gives the entry names in order.
// One table file: JSON with the members table, timestamp, records and count, its records those
// of the table in the database.
inline void verifyTableFile(sqlite3 *db, const QString &table, const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(json, &parseError).object();
    QVERIFY2(parseError.error == QJsonParseError::NoError,
             qPrintable(table + QLatin1Char(' ') + parseError.errorString()));
    QCOMPARE(document.keys(), (QStringList{QStringLiteral("count"), QStringLiteral("records"),
                                           QStringLiteral("table"), QStringLiteral("timestamp")}));
    QCOMPARE(document.value(QStringLiteral("table")).toString(), table);
    const QJsonArray records = document.value(QStringLiteral("records")).toArray();
    QCOMPARE(document.value(QStringLiteral("count")).toInteger(), records.size());
    compareRecords(db, table, records);
}

inline QStringList unzipWithPython(const QByteArray &archive, const QString &folder)
{
    const QString zipPath = folder + QStringLiteral("/payload.zip");
    QFile zip(zipPath);
    if (!zip.open(QIODevice::WriteOnly) || zip.write(archive) != archive.size())
        return {QStringLiteral("<cannot write the archive>")};
    zip.close();
    const ToolRun unzip = runTool(
        findTool(QStringLiteral("python3")),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.extractall(sys.argv[2]); "
                        "print(' '.join(z.namelist()))"),
         zipPath, folder});
    QFile::remove(zipPath);
    if (unzip.exitCode != 0)
        return {QStringLiteral("<python3: %1>").arg(QString::fromUtf8(unzip.err))};
    return QString::fromUtf8(unzip.out).trimmed().split(QLatin1Char(' '));
}

// The archive holds one plain JSON file per table, in `tables` order, giving the table's name,
// count and every row of the database at `databasePath`.
inline void verifyPlainArchive(const QByteArray &archive, const QString &databasePath,
                               const QStringList &tables)
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY2(!findTool(QStringLiteral("python3")).isEmpty(), "python3 is needed on the PATH");
    QStringList expectedNames;
    for (const QString &table : tables)
        expectedNames << table + QStringLiteral(".json");
    QCOMPARE(unzipWithPython(archive, out.path()), expectedNames);
    sqlite3 *raw = nullptr;
    const int opened =
        sqlite3_open_v2(databasePath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    QCOMPARE(opened, SQLITE_OK);
    for (const QString &table : tables) {
        QFile file(out.filePath(table + QStringLiteral(".json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        verifyTableFile(db.get(), table, file.readAll());
        if (QTest::currentTestFailed())
            return;
    }
}

// The archive holds one encrypted file per table, in `tables` order, each with its own IV,
// whose JSON gives the table's name, count and every row of the database at `databasePath`.
// The key is SHA-256 of the Base64 text of the client identifier's UTF-8.
inline void verifyEncryptedArchive(const QByteArray &archive, const QString &clientId,
                                   const QString &databasePath, const QStringList &tables)
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString zipPath = out.filePath(QStringLiteral("payload.zip"));
    {
        QFile zip(zipPath);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QCOMPARE(zip.write(archive), archive.size());
    }
    const QString python = findTool(QStringLiteral("python3"));
    const QString openssl = findTool(QStringLiteral("openssl"));
    QVERIFY2(!python.isEmpty() && !openssl.isEmpty(), "python3 and openssl are needed on the PATH");
    const ToolRun unzip = runTool(
        python,
        {QStringLiteral("-c"),
         QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.extractall(sys.argv[2]); "
                        "print(' '.join(z.namelist()))"),
         zipPath, out.path()});
    QVERIFY2(unzip.exitCode == 0, unzip.err.constData());
    QStringList expectedNames;
    for (const QString &table : tables)
        expectedNames << table + QStringLiteral(".json");
    QCOMPARE(QString::fromUtf8(unzip.out).trimmed().split(QLatin1Char(' ')), expectedNames);

    const QByteArray key = QCryptographicHash::hash(clientId.toUtf8().toBase64(), QCryptographicHash::Sha256);

    sqlite3 *raw = nullptr;
    const int opened =
        sqlite3_open_v2(databasePath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    QCOMPARE(opened, SQLITE_OK);
    QSet<QByteArray> ivs;
    for (const QString &table : tables) {
        QFile file(out.filePath(table + QStringLiteral(".json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject envelope = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(envelope.keys(), (QStringList{QStringLiteral("data"), QStringLiteral("iv")}));
        const QByteArray iv =
            QByteArray::fromBase64(envelope.value(QStringLiteral("iv")).toString().toLatin1());
        QCOMPARE(iv.size(), 16);
        ivs.insert(iv);
        const ToolRun decrypt =
            runTool(openssl,
                    {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                     QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
                     QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())},
                    QByteArray::fromBase64(envelope.value(QStringLiteral("data")).toString().toLatin1()));
        QVERIFY2(decrypt.exitCode == 0, decrypt.err.constData());
        QByteArray plain = decrypt.out;
        // PKCS#7: the last byte says how many bytes, all of that value, pad the text.
        const int pad = plain.isEmpty() ? 0 : quint8(plain.back());
        QVERIFY(pad >= 1 && pad <= 16 && pad <= plain.size());
        QCOMPARE(plain.right(pad), QByteArray(pad, char(pad)));
        plain.chop(pad);
        verifyTableFile(db.get(), table, plain);
        if (QTest::currentTestFailed())
            return;
    }
    // Every file has its own counter start.
    QCOMPARE(ivs.size(), tables.size());
}

} // namespace payload_check
