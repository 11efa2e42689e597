#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// One SQLite value as read back from a table; text and blob bytes point into the table's arena.
struct SqlValue {
    enum class Type : std::uint8_t { Null = 0, Integer = 1, Real = 2, Text = 3, Blob = 4 };
    Type type = Type::Null;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view bytes; // Text (as stored, not necessarily valid UTF-8) or Blob
};

// The rows of one table. Values are packed one after another into arena chunks (a tag byte,
// then a 1-, 2-, 4- or 8-byte number, or a 1- or 4-byte length and the bytes), so a table of
// millions of rows costs about what SQLite stores and no allocation per value.
class TableRows {
public:
    TableRows() = default;
    TableRows(QString name, QStringList columns);
    TableRows(TableRows &&) noexcept = default;
    TableRows &operator=(TableRows &&) noexcept = default;

    const QString &name() const { return _name; }
    const QStringList &columns() const { return _columns; }
    std::int64_t rowCount() const { return _rowCount; }
    bool isEmpty() const { return _rowCount == 0; }
    // Bytes held in the arena (a measure of memory use).
    std::size_t arenaBytes() const;
    // Bytes of the values appended so far (a measure of a batch's size).
    std::size_t valueBytes() const { return _valueBytes; }

    // Appending: one call per column, in column order, then endRow().
    void appendNull();
    void appendInteger(std::int64_t value);
    void appendReal(double value);
    void appendText(std::string_view utf8);
    void appendBlob(std::string_view bytes);
    void endRow() { ++_rowCount; }

    // Sequential reading, row by row.
    class Cursor {
    public:
        explicit Cursor(const TableRows &table);
        // Fills `row` with the next row's values (resized to the column count); false at the end.
        bool next(std::vector<SqlValue> &row);

    private:
        SqlValue readValue();
        const TableRows &_table;
        std::size_t _chunk = 0;
        std::size_t _offset = 0;
        std::int64_t _rowsRead = 0;
    };
    Cursor cursor() const { return Cursor(*this); }

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    char *reserve(std::size_t bytes);
    void appendBytes(char shortTag, char longTag, std::string_view bytes);

    QString _name;
    QStringList _columns;
    std::vector<Chunk> _chunks;
    std::size_t _valueBytes = 0;
    std::int64_t _rowCount = 0;
};

// The result of one extraction: the eleven inventory tables, always all of them, in table order.
class TableData {
public:
    static const QStringList &tableNames();

    std::vector<TableRows> tables;

    const TableRows *find(const QString &name) const;
    std::int64_t totalRows() const;
};
