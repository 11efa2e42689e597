// The JSON file of a table, whatever its columns and values: it always parses, through Qt's own
// JSON parser, back to the values it was made from. Integers exactly, reals to the same double,
// text as its UTF-8 with each ill-formed part replaced by one U+FFFD (the Unicode and WHATWG
// rule), BLOBs as their bytes; a non-finite real is refused, never written.
//
// Input: a column count and names, then values row by row, each a type byte and its bytes.
// A type byte with its high bit set on a row's first value starts a new batch.

#include "app/korvane_error.h"
#include "database/table_data.h"
#include "payload/json_export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t wanted)
    {
        const std::size_t count = std::min(wanted, size - at);
        std::string out(reinterpret_cast<const char *>(data + at), count);
        at += count;
        return out;
    }
    template <typename T> T raw()
    {
        T value{};
        const std::string piece = bytes(sizeof(T));
        std::memcpy(&value, piece.data(), piece.size());
        return value;
    }
};

struct Null {};
struct Blob {
    std::string bytes;
};
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

// UTF-8 decoding with one U+FFFD for each maximal ill-formed subsequence.
QString decodeReplacing(const std::string &in)
{
    QString out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = std::uint8_t(in[i]);
        if (b < 0x80) {
            out.append(QChar(char16_t(b)));
            ++i;
            continue;
        }
        int need = 0;
        char32_t code = 0;
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            code = b & 0x0F;
            lower = b == 0xE0 ? 0xA0 : 0x80;
            upper = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            code = b & 0x07;
            lower = b == 0xF0 ? 0x90 : 0x80;
            upper = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.append(QChar(char16_t(0xFFFD)));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= in.size() || std::uint8_t(in[j]) < lower || std::uint8_t(in[j]) > upper) {
                whole = false;
                break;
            }
            code = (code << 6) | (std::uint8_t(in[j]) & 0x3F);
            lower = 0x80;
            upper = 0xBF;
        }
        // Not QString::fromUcs4: it would take a lone U+FEFF for a byte order mark and drop it.
        if (whole && code < 0x10000) {
            out.append(QChar(char16_t(code)));
        } else if (whole) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(0xFFFD)));
        }
        i = j;
    }
    return out;
}

bool same(const QJsonValue &json, const Value &value)
{
    if (std::holds_alternative<Null>(value))
        return json.isNull();
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return json.isDouble() && json.toInteger(~*integer) == *integer;
    if (const auto *real = std::get_if<double>(&value))
        return json.isDouble() && json.toDouble() == *real;
    if (const auto *text = std::get_if<std::string>(&value))
        return json.isString() && json.toString() == decodeReplacing(*text);
    const std::string &bytes = std::get<Blob>(value).bytes;
    if (!json.isArray() || json.toArray().size() != qsizetype(bytes.size()))
        return false;
    const QJsonArray array = json.toArray();
    for (qsizetype i = 0; i < array.size(); ++i)
        if (array.at(i).toInteger(-1) != std::uint8_t(bytes[std::size_t(i)]))
            return false;
    return true;
}

// A member found by walking the object: QJsonObject::value() of Qt 6.4 can miss a key that holds
// a character beyond U+FFFF although keys() lists it.
QJsonValue memberOf(const QJsonObject &object, const QString &name)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (it.key() == name)
            return it.value();
    return QJsonValue(QJsonValue::Undefined);
}

// Qt 6.4's JSON parser drops a U+FEFF that opens a string, taking it for a byte order mark,
// although the file is right to hold it as itself. Written as its escape, it means the same
// string and survives the parser.
QByteArray withLeadingByteOrderMarksEscaped(const std::string &text)
{
    QByteArray json = QByteArray::fromStdString(text);
    json.replace(QByteArrayLiteral("\"\xEF\xBB\xBF"), QByteArrayLiteral("\"\\ufeff"));
    return json;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in{data, size};
    const int columnCount = in.byte() % 6 + 1;
    QStringList columns;
    for (int c = 0; c < columnCount; ++c)
        columns << QString::fromStdString(in.bytes(in.byte() % 8)) + QString::number(c); // distinct
    const QString table = QStringLiteral("operation_items");
    const QString timestamp = QStringLiteral("2026-12-16T09:00:00.123");

    std::vector<std::vector<Value>> rows;
    std::vector<std::size_t> batchStarts{0};
    bool nonFinite = false;
    while (in.more()) {
        std::vector<Value> row;
        bool rowNonFinite = false;
        for (int c = 0; c < columnCount && in.more(); ++c) {
            const std::uint8_t type = in.byte();
            if (c == 0 && (type & 0x80) && !rows.empty() && batchStarts.back() != rows.size())
                batchStarts.push_back(rows.size());
            switch (type % 5) {
            case 0:
                row.emplace_back(Null{});
                break;
            case 1:
                row.emplace_back(in.raw<std::int64_t>());
                break;
            case 2: {
                const double real = in.raw<double>();
                rowNonFinite = rowNonFinite || !std::isfinite(real);
                row.emplace_back(real);
                break;
            }
            case 3:
                row.emplace_back(in.bytes(in.byte()));
                break;
            default:
                row.emplace_back(Blob{in.bytes(in.byte())});
                break;
            }
        }
        if (int(row.size()) == columnCount) { // a row cut short by the input's end is left out
            rows.push_back(std::move(row));
            nonFinite = nonFinite || rowNonFinite;
        }
    }

    std::string text;
    TableJsonRenderer renderer(table, columns, timestamp, [&text](const char *block, std::size_t length) {
        if (length > TableJsonRenderer::kBlockSize)
            std::abort();
        text.append(block, length);
    });
    try {
        batchStarts.push_back(rows.size());
        for (std::size_t b = 0; b + 1 < batchStarts.size(); ++b) {
            TableRows batch(table, columns);
            for (std::size_t r = batchStarts[b]; r < batchStarts[b + 1]; ++r) {
                for (const Value &value : rows[r]) {
                    if (std::holds_alternative<Null>(value))
                        batch.appendNull();
                    else if (const auto *integer = std::get_if<std::int64_t>(&value))
                        batch.appendInteger(*integer);
                    else if (const auto *real = std::get_if<double>(&value))
                        batch.appendReal(*real);
                    else if (const auto *string = std::get_if<std::string>(&value))
                        batch.appendText(*string);
                    else
                        batch.appendBlob(std::get<Blob>(value).bytes);
                }
                batch.endRow();
            }
            renderer.append(batch);
        }
        renderer.finish();
    } catch (const KorvaneError &) {
        if (!nonFinite)
            std::abort();
        return 0;
    }
    if (nonFinite)
        std::abort();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(withLeadingByteOrderMarksEscaped(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        std::abort();
    const QJsonObject file = document.object();
    if (file.size() != 4 || file.value(QLatin1String("table")).toString() != table ||
        file.value(QLatin1String("timestamp")).toString() != timestamp ||
        file.value(QLatin1String("count")).toInteger(-1) != qint64(rows.size()))
        std::abort();
    const QJsonArray records = file.value(QLatin1String("records")).toArray();
    if (records.size() != qsizetype(rows.size()))
        std::abort();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const QJsonObject record = records.at(qsizetype(r)).toObject();
        if (record.size() != columnCount)
            std::abort();
        for (int c = 0; c < columnCount; ++c)
            if (!same(memberOf(record, columns.at(c)), rows[r][std::size_t(c)]))
                std::abort();
    }
    return 0;
}
