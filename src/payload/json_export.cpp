/*
 * Turns a table's rows into indented JSON text and hands it on in large blocks, without building
 * the whole document in memory. The constructor of TableJsonRenderer renders the opening and
 * prepares one prefix per column; append() then joins each row's values to those prefixes, and
 * finish() closes the document. Output holds the text between these calls and passes it to the
 * sink only when its buffer fills or is flushed, so finish() must come last. The row count runs
 * across batches and decides both the punctuation and the final "count". writeTableJsonFile()
 * drives the whole sequence for a single table held in one batch.
 */
#include "payload/json_export.h"

#include "app/korvane_error.h"
#include "platform/file_io.h"

#include <QFile>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

// For the few strings built ahead of the rows (member prefixes).
struct StringSink {
    std::string text;
    void put(char c) { text.push_back(c); }
    void append(const char *data, std::size_t size) { text.append(data, size); }
    void append(std::string_view part) { text.append(part); }
};

// Length of the UTF-8 sequence at p. When it is ill-formed, `valid` is false and the length is
// that of its maximal subpart (the bytes one U+FFFD replaces, as UTF-8 decoders usually do).
inline std::size_t utf8Sequence(const unsigned char *p, const unsigned char *end, bool &valid)
{
    const unsigned lead = p[0];
    std::size_t trailing = 0;
    // The bounds apply to the first continuation byte only; some lead bytes narrow them to shut
    // out overlong forms, surrogates and values above U+10FFFF. For example, E0 80 fails at once
    // because E0 needs A0 or more next, so the ill-formed part is the single byte E0.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead == 0xE0) {
        trailing = 2;
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        trailing = 2;
    } else if (lead == 0xED) {
        trailing = 2;
        high = 0x9F;
    } else if (lead == 0xF0) {
        trailing = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trailing = 3;
    } else if (lead == 0xF4) {
        trailing = 3;
        high = 0x8F;
    } else {
        // Continuation bytes without a lead, C0, C1 and F5 to FF can never start a sequence, so
        // each is replaced on its own.
        valid = false;
        return 1;
    }
    for (std::size_t i = 1; i <= trailing; ++i) {
        // The end test comes first so that a sequence cut off by the end of the text is not read
        // past. The offending byte is not counted: for E2 82 followed by a quote the result is 2,
        // and the quote is then handled as an ordinary character.
        if (p + i >= end || p[i] < low || p[i] > high) {
            valid = false;
            return i;
        }
        low = 0x80;
        high = 0xBF;
    }
    valid = true;
    return trailing + 1;
}

// Marks the bytes writeString() may copy without a closer look: 0x20 to 0x7F except the quote and
// the backslash. Bytes from 0x80 stay false so that they go through the UTF-8 check.
constexpr std::array<bool, 256> makePlainTable()
{
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}
constexpr std::array<bool, 256> kPlain = makePlainTable();

template <typename Sink> void writeEscape(Sink &out, unsigned char c)
{
    switch (c) {
    case '"':
        out.append("\\\"", 2);
        return;
    case '\\':
        out.append("\\\\", 2);
        return;
    case '\b':
        out.append("\\b", 2);
        return;
    case '\t':
        out.append("\\t", 2);
        return;
    case '\n':
        out.append("\\n", 2);
        return;
    case '\f':
        out.append("\\f", 2);
        return;
    case '\r':
        out.append("\\r", 2);
        return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escape, 6);
    }
    }
}

// Writes the quoted string. Returns the number of U+FFFD written for ill-formed UTF-8.
template <typename Sink> qint64 writeString(Sink &out, std::string_view text)
{
    qint64 replaced = 0;
    out.put('"');
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *const end = p + text.size();
    // Start of the bytes accepted but not yet written. Plain characters and valid sequences only
    // extend this run; it is copied out in one piece before an escape or a replacement, and once
    // more at the end.
    const unsigned char *run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (kPlain[c]) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            bool valid = true;
            const std::size_t length = utf8Sequence(p, end, valid);
            if (valid) {
                p += length;
                continue;
            }
            out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
            out.append("\xEF\xBF\xBD", 3);
            ++replaced;
            p += length;
            run = p;
            continue;
        }
        out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
        writeEscape(out, c);
        ++p;
        run = p;
    }
    out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
    out.put('"');
    return replaced;
}

// ",\n        <n>" for every byte value: the lines of a BLOB array.
struct ByteLine {
    // The longest line takes 13 bytes: comma, newline, eight spaces and three digits. The text has
    // no terminating zero, so size must go with it.
    char text[14];
    std::uint8_t size;
};
constexpr std::array<ByteLine, 256> makeByteLines()
{
    std::array<ByteLine, 256> lines{};
    for (int value = 0; value < 256; ++value) {
        ByteLine &line = lines[std::size_t(value)];
        std::size_t n = 0;
        line.text[n++] = ',';
        line.text[n++] = '\n';
        for (int i = 0; i < 8; ++i)
            line.text[n++] = ' ';
        if (value >= 100)
            line.text[n++] = char('0' + value / 100);
        // The test is on the whole value, not on the digit, so the inner zero of 105 is kept.
        if (value >= 10)
            line.text[n++] = char('0' + value / 10 % 10);
        line.text[n++] = char('0' + value % 10);
        line.size = std::uint8_t(n);
    }
    return lines;
}
constexpr std::array<ByteLine, 256> kByteLines = makeByteLines();

QString nonFiniteName(double value)
{
    // NaN has to be tested first, because it compares false with 0 and would otherwise be named
    // Infinity.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
}

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

namespace json_export_detail {

// Splits the scientific text into a sign, k bare digits and an exponent, then places the decimal
// point anew according to n. 123.45 arrives as 1.2345e+02, giving digits 12345, k = 5 and n = 3,
// and leaves as 123.45.
int formatDouble(double value, char *out)
{
    // Shortest round-trip digits from to_chars in scientific form: [-]d[.ddd]e(+|-)xx.
    char scientific[32];
    const auto result =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char *in = scientific;
    int length = 0;
    if (*in == '-') {
        out[length++] = '-';
        ++in;
    }
    char digits[24];
    int k = 0;
    // Relies on the exponent mark to stop, which only finite values have.
    for (; *in != 'e'; ++in)
        if (*in != '.')
            digits[k++] = *in;
    ++in;
    const bool negativeExponent = *in == '-';
    ++in;
    int exponent = 0;
    for (; in < result.ptr; ++in)
        exponent = exponent * 10 + (*in - '0');
    if (negativeExponent)
        exponent = -exponent;

    // n is the position of the decimal point relative to the digits (value = 0.digits × 10^n).
    const int n = exponent + 1;
    // All digits lie before the point, so zeros fill the gap: 1e20 has k = 1 and n = 21 and is
    // written as 1, twenty zeros and ".0". Zero also lands here, with n = 1, as 0.0.
    if (k <= n && n <= 21) {
        std::memcpy(out + length, digits, std::size_t(k));
        length += k;
        for (int i = k; i < n; ++i)
            out[length++] = '0';
        out[length++] = '.';
        out[length++] = '0';
    } else if (0 < n && n <= 21) {
        std::memcpy(out + length, digits, std::size_t(n));
        length += n;
        out[length++] = '.';
        std::memcpy(out + length, digits + n, std::size_t(k - n));
        // The point falls inside the digits here, since k is greater than n, so at least one digit
        // follows it.
        length += k - n;
    } else if (-6 < n && n <= 0) {
        out[length++] = '0';
        out[length++] = '.';
        // One zero for each step of n below 0: 0.00001 has n = -4 and gets four zeros before its
        // 1. The smallest n taken here is -5, as in 0.000001.
        for (int i = n; i < 0; ++i)
            out[length++] = '0';
        std::memcpy(out + length, digits, std::size_t(k));
        length += k;
    } else {
        // Too large or too small for plain notation: 1e21 gives 1e+21 and 1e-7 gives 1e-7. The
        // exponent is n - 1 because one digit stands before the point, and it is written without
        // padding zeros.
        out[length++] = digits[0];
        if (k > 1) {
            out[length++] = '.';
            std::memcpy(out + length, digits + 1, std::size_t(k - 1));
            length += k - 1;
        }
        out[length++] = 'e';
        out[length++] = n - 1 < 0 ? '-' : '+';
        const auto end = std::to_chars(out + length, out + 32, n - 1 < 0 ? 1 - n : n - 1).ptr;
        length = int(end - out);
    }
    return length;
}

} // namespace json_export_detail

QString formatExportTimestamp(const QDateTime &local, int micros)
{
    const QDate date = local.date();
    const QTime time = local.time();
    char text[48];
    int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(),
                      date.day(), time.hour(), time.minute(), time.second(), time.msec());
    // The three digits follow the milliseconds directly, and the zero padding keeps their place:
    // 123 ms and 45 µs give .123045.
    if (micros != 0)
        length += std::snprintf(text + length, sizeof text - std::size_t(length), "%03d", micros);
    return QString::fromLatin1(text, length);
}

QString currentExportTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    qint64 millis = micros / 1000;
    int subMillis = int(micros % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // a millisecond restores the range 0 to 999: -1 µs becomes millisecond -1 and 999 µs.
    if (subMillis < 0) {
        subMillis += 1000;
        --millis;
    }
    return formatExportTimestamp(QDateTime::fromMSecsSinceEpoch(millis), subMillis);
}

// The renderer's buffer: values are appended piecemeal and handed to the sink in large blocks.
class TableJsonRenderer::Output {
public:
    explicit Output(Sink sink) : _sink(std::move(sink)), _buffer(new char[kBlockSize]) {}

    void put(char c)
    {
        if (_used == kBlockSize)
            flush();
        _buffer[_used++] = c;
    }

    void append(const char *data, std::size_t size)
    {
        // Fills the block to its last byte before flushing, so a piece longer than the free space,
        // or than a whole block, is split. An exact fit stays in the buffer until the next write
        // or flush.
        while (size > kBlockSize - _used) {
            const std::size_t part = kBlockSize - _used;
            std::memcpy(_buffer.get() + _used, data, part);
            _used = kBlockSize;
            flush();
            data += part;
            size -= part;
        }
        std::memcpy(_buffer.get() + _used, data, size);
        _used += size;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }

    void flush()
    {
        if (_used > 0)
            _sink(_buffer.get(), _used);
        _used = 0;
    }

private:
    Sink _sink;
    std::unique_ptr<char[]> _buffer;
    std::size_t _used = 0;
};

TableJsonRenderer::TableJsonRenderer(const QString &table, const QStringList &columns,
                                     const QString &timestamp, Sink sink)
    : _out(std::make_unique<Output>(std::move(sink)))
{
    // Each member's line start, with the record's opening brace or the previous member's comma.
    _prefixes.reserve(std::size_t(columns.size()));
    for (qsizetype j = 0; j < columns.size(); ++j) {
        StringSink prefix;
        prefix.append(j == 0 ? std::string_view("{\n      ") : std::string_view(",\n      "));
        writeString(prefix, utf8(columns[j]));
        prefix.append(": ", 2);
        _prefixes.push_back(std::move(prefix.text));
    }
    // The value of "records" is left open here, because whether it starts as a filled or an empty
    // array depends on whether a row ever arrives.
    Output &out = *_out;
    out.append("{\n  \"table\": ");
    writeString(out, utf8(table));
    out.append(",\n  \"timestamp\": ");
    writeString(out, utf8(timestamp));
    out.append(",\n  \"records\": ");
}

// Defined here, where Output is a complete type, as the unique_ptr needs. It does not flush:
// without finish(), text still in the buffer is dropped.
TableJsonRenderer::~TableJsonRenderer() = default;

void TableJsonRenderer::append(const TableRows &rows)
{
    Output &out = *_out;
    std::vector<SqlValue> row;
    TableRows::Cursor cursor = rows.cursor();
    char number[40];
    while (cursor.next(row)) {
        // Tests the count over all batches, not the position in this one, so only the very first
        // row opens the array and batch boundaries leave no trace in the text.
        out.append(_rowCount == 0 ? std::string_view("[\n    ") : std::string_view(",\n    "));
        ++_rowCount;
        // The opening brace is part of the first column's prefix, so a row without columns has to
        // write its own pair.
        if (row.empty()) {
            out.append("{}");
            continue;
        }
        for (std::size_t j = 0; j < row.size(); ++j) {
            out.append(_prefixes[j]);
            const SqlValue &value = row[j];
            switch (value.type) {
            case SqlValue::Type::Null:
                out.append("null");
                break;
            case SqlValue::Type::Integer: {
                const auto end = std::to_chars(number, number + sizeof number, value.integer).ptr;
                out.append(number, std::size_t(end - number));
                break;
            }
            case SqlValue::Type::Real:
                // JSON has no form for these values. Blocks handed on before the throw stay with
                // the sink, so its output is then incomplete.
                if (!std::isfinite(value.real))
                    throw KorvaneError(QStringLiteral("Converting object to an encodable object failed: ") +
                                       nonFiniteName(value.real));
                out.append(number, std::size_t(json_export_detail::formatDouble(value.real, number)));
                break;
            case SqlValue::Type::Text: {
                const qint64 replaced = writeString(out, value.bytes);
                if (replaced > 0) {
                    ++_stats.invalidTextValues;
                    _stats.replacementCharacters += replaced;
                }
                break;
            }
            case SqlValue::Type::Blob: {
                if (value.bytes.empty()) {
                    out.append("[]");
                    break;
                }
                out.put('[');
                const auto *bytes = reinterpret_cast<const unsigned char *>(value.bytes.data());
                const ByteLine &first = kByteLines[bytes[0]];
                // The first element drops the comma its line begins with. The bytes 01 FF thus
                // give "[", then 1 and 255 on lines of their own, then "]".
                out.append(first.text + 1, first.size - 1u);
                for (std::size_t i = 1; i < value.bytes.size(); ++i) {
                    const ByteLine &line = kByteLines[bytes[i]];
                    out.append(line.text, line.size);
                }
                out.append("\n      ]");
                break;
            }
            }
        }
        out.append("\n    }");
    }
}

void TableJsonRenderer::finish()
{
    Output &out = *_out;
    // With no rows the array was never opened, so both brackets are written here.
    out.append(_rowCount == 0 ? std::string_view("[]") : std::string_view("\n  ]"));
    out.append(",\n  \"count\": ");
    char count[24];
    const auto end = std::to_chars(count, count + sizeof count, _rowCount).ptr;
    out.append(count, std::size_t(end - count));
    out.append("\n}");
    out.flush();
}

JsonExportStats writeTableJsonFile(const TableRows &table, const QString &path, const QString &timestamp)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, kOwnerOnlyFile))
        throw fileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    // The sink refers to the file, so the file must outlive the renderer. Blocks arrive already
    // gathered, which is why the file itself is opened unbuffered.
    TableJsonRenderer renderer(
        table.name(), table.columns(), timestamp,
        [&file](const char *data, std::size_t size) { writeAll(file, data, qint64(size)); });
    renderer.append(table);
    renderer.finish();
    // Closed before the check, so that an error reported by the close itself also raises the
    // exception.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw fileSystemError(QStringLiteral("Cannot write to file"), path, file.errorString());
    return renderer.stats();
}
