/*
 * Packs a table's rows into one stream of tagged values and reads them back in the same order. The
 * append methods take space from reserve() and write a tag and its payload; the cursor walks the
 * chunks, and each tag tells it how far to move on. No column or row boundaries are stored, so
 * reading back depends on exactly one append per column before each endRow(). Text and blobs come
 * back as views into the chunks, so they must not outlive the table. A fixed list of table names
 * and lookups across a set of tables complete it.
 */
#include "database/table_data.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Chunks start small and double up to the cap, so the many tiny tables of a shop cost a few
// kilobytes while large ones still get few, big allocations.
constexpr std::size_t kFirstChunkSize = std::size_t(4) << 10;
constexpr std::size_t kMaxChunkSize = std::size_t(4) << 20;

} // namespace

TableRows::TableRows(QString name, QStringList columns) : _name(std::move(name)), _columns(std::move(columns))
{
}

// Counts whole capacities, unused tails included, so it is never less than valueBytes().
std::size_t TableRows::arenaBytes() const
{
    std::size_t total = 0;
    for (const Chunk &chunk : _chunks)
        total += chunk.capacity;
    return total;
}

// Hands out contiguous space for one whole value, tag and length included. No value ever straddles
// two chunks, which is what lets the cursor return text and blobs as plain views.
char *TableRows::reserve(std::size_t bytes)
{
    if (_chunks.empty() || _chunks.back().capacity - _chunks.back().used < bytes) {
        // A shrink of the previous chunk's unused tail would copy it; the waste is below 1 value.
        Chunk chunk;
        const std::size_t grown =
            _chunks.empty() ? kFirstChunkSize : std::min(kMaxChunkSize, _chunks.back().capacity * 2);
        // A value larger than the planned chunk gets one of exactly its size: a 10000-byte text
        // appended first needs 10005 bytes, not 4096, and the next chunk then has at least 20010.
        chunk.capacity = std::max(grown, bytes);
        chunk.data.reset(new char[chunk.capacity]);
        // Growing the vector moves only the chunk records; the bytes stay where they are, so views
        // into earlier chunks remain valid.
        _chunks.push_back(std::move(chunk));
    }
    Chunk &chunk = _chunks.back();
    char *out = chunk.data.get() + chunk.used;
    chunk.used += bytes;
    _valueBytes += bytes;
    return out;
}

namespace {

// Arena tags: the storage class, and for numbers and lengths how many bytes follow, so that
// the ids, flags and short texts that make up most of a shop's rows take 2 to 5 bytes.
enum Tag : char {
    TagNull = 0,
    TagInt64 = 1,
    TagReal = 2,
    TagText32 = 3,
    TagBlob32 = 4,
    TagInt8 = 5,
    TagInt16 = 6,
    TagInt32 = 7,
    TagText8 = 8,
    TagBlob8 = 9,
};

template <typename Int> bool fits(std::int64_t value)
{
    return value >= std::numeric_limits<Int>::min() && value <= std::numeric_limits<Int>::max();
}

} // namespace

void TableRows::appendNull()
{
    *reserve(1) = TagNull;
}

void TableRows::appendInteger(std::int64_t value)
{
    // Copied with memcpy because values follow each other without padding, so the number may be
    // unaligned. For example, 200 does not fit in 8 signed bits and takes 3 bytes: the tag and an
    // int16.
    const auto put = [this]<typename Int>(Tag tag, Int narrow) {
        char *out = reserve(1 + sizeof(Int));
        out[0] = tag;
        std::memcpy(out + 1, &narrow, sizeof(Int));
    };
    if (fits<std::int8_t>(value))
        put(TagInt8, std::int8_t(value));
    else if (fits<std::int16_t>(value))
        put(TagInt16, std::int16_t(value));
    else if (fits<std::int32_t>(value))
        put(TagInt32, std::int32_t(value));
    else
        put(TagInt64, value);
}

void TableRows::appendReal(double value)
{
    char *out = reserve(9);
    out[0] = TagReal;
    std::memcpy(out + 1, &value, 8);
}

// Up to 255 bytes the length takes one byte, beyond that four: 255 bytes of text occupy 257, 256
// occupy 261.
void TableRows::appendBytes(char shortTag, char longTag, std::string_view bytes)
{
    const bool isShort = bytes.size() <= 0xff;
    const std::size_t header = isShort ? 2 : 5;
    char *out = reserve(header + bytes.size());
    if (isShort) {
        out[0] = shortTag;
        out[1] = char(std::uint8_t(bytes.size()));
    } else {
        out[0] = longTag;
        const auto length = std::uint32_t(bytes.size());
        std::memcpy(out + 1, &length, 4);
    }
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(out + header, bytes.data(), bytes.size());
}

void TableRows::appendText(std::string_view utf8)
{
    appendBytes(TagText8, TagText32, utf8);
}

void TableRows::appendBlob(std::string_view bytes)
{
    appendBytes(TagBlob8, TagBlob32, bytes);
}

TableRows::Cursor::Cursor(const TableRows &table) : _table(table) {}

SqlValue TableRows::Cursor::readValue()
{
    // A chunk ends at its used bytes, not at its capacity. Nothing here checks for the last chunk;
    // next() must have made sure that a row remains.
    while (_offset >= _table._chunks[_chunk].used) {
        ++_chunk;
        _offset = 0;
    }
    const char *in = _table._chunks[_chunk].data.get() + _offset;
    SqlValue value;
    const auto integer = [&]<typename Int>(Int narrow) {
        std::memcpy(&narrow, in + 1, sizeof(Int));
        value.type = SqlValue::Type::Integer;
        value.integer = narrow;
        _offset += 1 + sizeof(Int);
    };
    const auto bytes = [&](SqlValue::Type type, bool isShort) {
        // Through uint8_t, since char may be signed: a length of 200 would otherwise turn negative
        // and become a huge number.
        std::uint32_t length = std::uint8_t(in[1]);
        if (!isShort)
            std::memcpy(&length, in + 1, 4);
        const std::size_t header = isShort ? 2 : 5;
        value.type = type;
        value.bytes = std::string_view(in + header, length);
        _offset += header + length;
    };
    switch (Tag(in[0])) {
    case TagNull:
        _offset += 1;
        break;
    case TagInt8:
        integer(std::int8_t());
        break;
    case TagInt16:
        integer(std::int16_t());
        break;
    case TagInt32:
        integer(std::int32_t());
        break;
    case TagInt64:
        integer(std::int64_t());
        break;
    case TagReal:
        value.type = SqlValue::Type::Real;
        std::memcpy(&value.real, in + 1, 8);
        _offset += 9;
        break;
    case TagText8:
        bytes(SqlValue::Type::Text, true);
        break;
    case TagText32:
        bytes(SqlValue::Type::Text, false);
        break;
    case TagBlob8:
        bytes(SqlValue::Type::Blob, true);
        break;
    case TagBlob32:
        bytes(SqlValue::Type::Blob, false);
        break;
    }
    return value;
}

bool TableRows::Cursor::next(std::vector<SqlValue> &row)
{
    // Only rows closed by endRow() count, so values of an unfinished row are not returned.
    if (_rowsRead >= _table._rowCount)
        return false;
    const auto columns = std::size_t(_table._columns.size());
    row.resize(columns);
    for (std::size_t i = 0; i < columns; ++i)
        row[i] = readValue();
    ++_rowsRead;
    return true;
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

// Null when no table has that name. The pointer leads into `tables` and is invalidated when that
// vector reallocates.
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
