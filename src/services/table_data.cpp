/*
 * Packs a table's values into a list of growing memory chunks and reads them back in the order
 * they were appended. Each value is a one-byte type tag followed by nothing (null), 8 bytes
 * (numbers) or a 4-byte length and the bytes (text and blobs). No row or column marks are stored:
 * the cursor finds a row's end by counting columns and the table's end by the row count, so values
 * must go in row by row and in column order. Text and blobs are read back as views into the
 * chunks, and toVariant() turns them into copies.
 */
#include "services/table_data.h"

#include <algorithm>
#include <cstring>

namespace {

// Chunks start small and double up to the cap, so the many tiny tables of a shop cost a few
// kilobytes while large ones still get few, big allocations.
constexpr std::size_t kFirstChunkSize = std::size_t(4) << 10;
constexpr std::size_t kMaxChunkSize = std::size_t(4) << 20;

} // namespace

// Text and blob bytes are copied here, so the variant may outlive the table whose chunks the value
// points into.
QVariant SqlValue::toVariant() const
{
    switch (type) {
    case Type::Null:
        // A valid variant of the null type, so SQL NULL stays distinct from the invalid variant
        // returned below for an unknown tag.
        return QVariant(QMetaType(QMetaType::Nullptr));
    case Type::Integer:
        return QVariant::fromValue<qint64>(integer);
    case Type::Real:
        return QVariant(real);
    case Type::Text:
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    case Type::Blob:
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    return {};
}

TableRows::TableRows(QString name, QStringList columns) : _name(std::move(name)), _columns(std::move(columns))
{
}

// Counts capacity, not use: a table holding one integer (9 bytes) already reports 4096.
std::size_t TableRows::arenaBytes() const
{
    std::size_t total = 0;
    for (const Chunk &chunk : _chunks)
        total += chunk.capacity;
    return total;
}

// Gives room for one whole value, which is never split between two chunks; the cursor relies on
// that. Existing bytes never move, because a new chunk is added instead of an old one growing.
char *TableRows::reserve(std::size_t bytes)
{
    if (_chunks.empty() || _chunks.back().capacity - _chunks.back().used < bytes) {
        // A shrink of the previous chunk's unused tail would copy it; the waste is below 1 value.
        Chunk chunk;
        const std::size_t grown =
            _chunks.empty() ? kFirstChunkSize : std::min(kMaxChunkSize, _chunks.back().capacity * 2);
        // A value larger than the next step gets a chunk of its own size: after a 4 KiB chunk the
        // step is 8 KiB, but a 10 KiB text makes it 10 KiB plus its 5 leading bytes.
        chunk.capacity = std::max(grown, bytes);
        chunk.data.reset(new char[chunk.capacity]);
        _chunks.push_back(std::move(chunk));
    }
    Chunk &chunk = _chunks.back();
    char *out = chunk.data.get() + chunk.used;
    chunk.used += bytes;
    return out;
}

void TableRows::appendNull()
{
    *reserve(1) = char(SqlValue::Type::Null);
}

void TableRows::appendInteger(std::int64_t value)
{
    char *out = reserve(9);
    out[0] = char(SqlValue::Type::Integer);
    // The number starts one byte after the tag and so may be unaligned; memcpy handles that, a
    // pointer cast would not.
    std::memcpy(out + 1, &value, 8);
}

void TableRows::appendReal(double value)
{
    char *out = reserve(9);
    out[0] = char(SqlValue::Type::Real);
    std::memcpy(out + 1, &value, 8);
}

// "abc" takes 8 bytes: the tag, the length 3 in four bytes, and the text. An empty text still
// takes 5, which keeps it apart from a null's single byte.
void TableRows::appendText(std::string_view utf8)
{
    char *out = reserve(5 + utf8.size());
    out[0] = char(SqlValue::Type::Text);
    const auto length = std::uint32_t(utf8.size());
    std::memcpy(out + 1, &length, 4);
    if (!utf8.empty())
        std::memcpy(out + 5, utf8.data(), utf8.size());
}

void TableRows::appendBlob(std::string_view bytes)
{
    char *out = reserve(5 + bytes.size());
    out[0] = char(SqlValue::Type::Blob);
    const auto length = std::uint32_t(bytes.size());
    std::memcpy(out + 1, &length, 4);
    if (!bytes.empty())
        std::memcpy(out + 5, bytes.data(), bytes.size());
}

TableRows::Cursor::Cursor(const TableRows &table) : _table(table) {}

// Decodes the value at the cursor and steps over it by the size its append method used; the two
// layouts must change together. There is no end check here: next() stops at the row count, so
// every counted row needs one value per column.
SqlValue TableRows::Cursor::readValue()
{
    // The limit is `used`, not `capacity`, since the tail of a chunk may have been too small for
    // the next value.
    while (_offset >= _table._chunks[_chunk].used) {
        ++_chunk;
        _offset = 0;
    }
    const char *in = _table._chunks[_chunk].data.get() + _offset;
    SqlValue value;
    value.type = SqlValue::Type(in[0]);
    switch (value.type) {
    case SqlValue::Type::Null:
        _offset += 1;
        break;
    case SqlValue::Type::Integer:
        std::memcpy(&value.integer, in + 1, 8);
        _offset += 9;
        break;
    case SqlValue::Type::Real:
        std::memcpy(&value.real, in + 1, 8);
        _offset += 9;
        break;
    case SqlValue::Type::Text:
    case SqlValue::Type::Blob: {
        std::uint32_t length = 0;
        std::memcpy(&length, in + 1, 4);
        // A view, not a copy: it is valid as long as the table's chunks are.
        value.bytes = std::string_view(in + 5, length);
        _offset += 5 + length;
        break;
    }
    }
    return value;
}

// Overwrites `row`, so one vector can serve the whole loop; at the end it returns false and leaves
// `row` as it was.
bool TableRows::Cursor::next(std::vector<SqlValue> &row)
{
    if (_rowsRead >= _table._rowCount)
        return false;
    const auto columns = std::size_t(_table._columns.size());
    row.resize(columns);
    for (std::size_t i = 0; i < columns; ++i)
        row[i] = readValue();
    ++_rowsRead;
    return true;
}

QList<QVariantList> TableRows::toVariantRows() const
{
    QList<QVariantList> rows;
    std::vector<SqlValue> row;
    Cursor reader = cursor();
    while (reader.next(row)) {
        QVariantList values;
        for (const SqlValue &value : row)
            values.append(value.toVariant());
        rows.append(values);
    }
    return rows;
}

const QStringList &TableData::tableNames()
{
    static const QStringList names{QStringLiteral("shops"),
                                   QStringLiteral("users"),
                                   QStringLiteral("operations"),
                                   QStringLiteral("transports"),
                                   QStringLiteral("items"),
                                   QStringLiteral("operation_items"),
                                   QStringLiteral("partners"),
                                   QStringLiteral("action_logs"),
                                   QStringLiteral("inventory_reports"),
                                   QStringLiteral("inventory_items"),
                                   QStringLiteral("items_categories")};
    return names;
}

// A linear scan giving a pointer into `tables`, or null for an unknown name; callers must not keep
// it past a change of that container.
const TableRows *TableData::find(const QString &name) const
{
    for (const TableRows &table : tables)
        if (table.name() == name)
            return &table;
    return nullptr;
}

std::int64_t TableData::totalRows() const
{
    std::int64_t total = 0;
    for (const TableRows &table : tables)
        total += table.rowCount();
    return total;
}
