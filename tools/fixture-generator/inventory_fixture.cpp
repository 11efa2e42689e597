/*
 * Builds a SQLite database of made-up shop data, steered by a seed and sprinkled with values that
 * are hard to export. The schema in tables() drives it all: the SQL builders and RowWriter walk
 * the same column lists and so agree on order. create() splits the requested rows with
 * distribution(), keeps the counts as id ranges for references between tables, then fills each
 * table from its own random stream in one transaction. insertRows() extends an existing database
 * through the same fill(), reading the id ranges from its tables. Row and column positions, not
 * the random stream, decide where awkward values fall.
 */
#include "inventory_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace {

// splitmix64: tiny, fast and the same on every platform (unlike the standard distributions).
struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 for n = 0 without taking a draw, which avoids a division by zero.
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
    std::int64_t between(std::int64_t lo, std::int64_t hi)
    {
        return lo + std::int64_t(below(std::uint64_t(hi - lo + 1)));
    }
    bool percent(int p) { return int(below(100)) < p; }
};

enum class Kind {
    Int,      // a..b, with extreme integers now and then
    Fk,       // 1..rows of the parent table `a` (a table index); null without parents
    Price,    // cents-rounded 0.01..b, with special reals now and then
    Amount,   // like Price, negative too
    Quantity, // fractional quantity up to b
    Percent,  // 0..b percent, as a real
    Name,     // a..b capitalised words made of syllables
    Words,    // a..b words of shop vocabulary
    Enum,     // one of `choices`
    Date,     // "yyyy-MM-dd HH:mm:ss" between 2019 and 2025
    Flag,     // 0 or 1
    Blob,     // a..b random bytes
    Code,     // `prefix` followed by a digits
    Phone,
    Email,
    Color, // "#rrggbb"
};

// Filled by position in tables(), so the order of the fields matters: partner_id, for example, has
// a = Partners, b = 0 and nullPercent = 15. A column declared NOT NULL keeps nullPercent at 0,
// because a null there would make the insert fail.
struct Column {
    const char *name;
    const char *decl;
    Kind kind;
    std::int64_t a = 0;
    std::int64_t b = 0;
    int nullPercent = 0;
    // Drawn evenly, so a repeated entry is more likely: "sale" is three of the seven operation
    // types.
    std::vector<const char *> choices = {};
    const char *prefix = "";
};

struct Table {
    const char *name;
    // Relative, not exact: distribution() divides by the sum over the tables in use. The weights
    // therefore need not add up to 1 (they come to 0.999), and omitting a table enlarges the
    // shares of the others.
    double weight; // share of all rows
    std::vector<Column> columns;
};

// Must follow the order of tables(), since the values index both that list and the parent counts.
// The position also enters tableSeed(), so moving a table changes the data generated for it.
enum TableIndex {
    Shops,
    Users,
    Operations,
    Transports,
    Items,
    OperationItems,
    Partners,
    ActionLogs,
    InventoryReports,
    InventoryItems,
    ItemsCategories,
    NumberOfTables
};

// A new table needs its name at the same place in TableIndex. Column order fixes the parameter
// numbers and the order of the draws, so inserting a column alters the values of those after it
// and of the following rows.
const std::vector<Table> &tables()
{
    static const std::vector<Table> all = {
        {"shops",
         0.00005,
         {{"name", "TEXT NOT NULL", Kind::Name, 2, 3},
          {"address", "TEXT", Kind::Words, 4, 8, 10},
          {"phone", "TEXT", Kind::Phone},
          {"email", "TEXT", Kind::Email, 0, 0, 20},
          {"currency", "TEXT NOT NULL", Kind::Enum, 0, 0, 0, {"EUR", "USD", "XOF", "MAD", "CHF"}},
          {"tax_rate", "REAL", Kind::Percent, 0, 25},
          {"logo", "BLOB", Kind::Blob, 64, 256, 50},
          {"is_active", "INTEGER NOT NULL", Kind::Flag},
          {"created_at", "TEXT NOT NULL", Kind::Date},
          {"updated_at", "TEXT", Kind::Date, 0, 0, 30}}},
        {"users",
         0.0004,
         {{"shop_id", "INTEGER", Kind::Fk, Shops},
          {"username", "TEXT NOT NULL", Kind::Code, 5, 0, 0, {}, "user"},
          {"full_name", "TEXT NOT NULL", Kind::Name, 2, 3},
          {"email", "TEXT", Kind::Email, 0, 0, 15},
          {"role", "TEXT NOT NULL", Kind::Enum, 0, 0, 0, {"admin", "manager", "cashier", "stock"}},
          {"password_hash", "BLOB NOT NULL", Kind::Blob, 32, 32},
          {"phone", "TEXT", Kind::Phone, 0, 0, 20},
          {"is_active", "INTEGER NOT NULL", Kind::Flag},
          {"last_login", "TEXT", Kind::Date, 0, 0, 25},
          {"created_at", "TEXT NOT NULL", Kind::Date}}},
        {"operations",
         0.10,
         {{"shop_id", "INTEGER", Kind::Fk, Shops},
          {"user_id", "INTEGER", Kind::Fk, Users},
          {"partner_id", "INTEGER", Kind::Fk, Partners, 0, 15},
          {"type",
           "TEXT NOT NULL",
           Kind::Enum,
           0,
           0,
           0,
           {"sale", "sale", "sale", "purchase", "return", "transfer", "adjustment"}},
          {"reference", "TEXT NOT NULL", Kind::Code, 8, 0, 0, {}, "OP-"},
          {"total_amount", "REAL NOT NULL", Kind::Amount, 0, 5000},
          {"discount", "REAL", Kind::Price, 0, 100, 60},
          {"paid_amount", "REAL", Kind::Amount, 0, 5000},
          {"payment_method", "TEXT", Kind::Enum, 0, 0, 5, {"cash", "card", "transfer", "credit"}},
          {"status",
           "TEXT NOT NULL",
           Kind::Enum,
           0,
           0,
           0,
           {"completed", "completed", "pending", "cancelled"}},
          {"note", "TEXT", Kind::Words, 3, 10, 60},
          {"created_at", "TEXT NOT NULL", Kind::Date}}},
        {"transports",
         0.012,
         {{"operation_id", "INTEGER", Kind::Fk, Operations},
          {"carrier", "TEXT", Kind::Name, 1, 2},
          {"vehicle", "TEXT", Kind::Code, 6, 0, 10, {}, "AB-"},
          {"driver_name", "TEXT", Kind::Name, 2, 2, 10},
          {"cost", "REAL", Kind::Price, 0, 800},
          {"weight_kg", "REAL", Kind::Quantity, 0, 2000, 20},
          {"status",
           "TEXT NOT NULL",
           Kind::Enum,
           0,
           0,
           0,
           {"planned", "in_transit", "delivered", "returned"}},
          {"tracking_code", "TEXT", Kind::Code, 12, 0, 40, {}, "TRK"},
          {"departed_at", "TEXT", Kind::Date},
          {"arrived_at", "TEXT", Kind::Date, 0, 0, 30}}},
        {"items",
         0.10,
         {{"category_id", "INTEGER", Kind::Fk, ItemsCategories, 0, 5},
          {"barcode", "TEXT", Kind::Code, 13, 0, 5},
          {"reference", "TEXT", Kind::Code, 6, 0, 0, {}, "REF-"},
          {"name", "TEXT NOT NULL", Kind::Name, 2, 4},
          {"description", "TEXT", Kind::Words, 8, 20, 25},
          {"unit", "TEXT NOT NULL", Kind::Enum, 0, 0, 0, {"pcs", "pcs", "kg", "l", "m", "box"}},
          {"purchase_price", "REAL", Kind::Price, 0, 400},
          {"sale_price", "REAL", Kind::Price, 0, 600},
          {"quantity", "REAL NOT NULL", Kind::Quantity, 0, 500},
          {"min_quantity", "INTEGER", Kind::Int, 0, 50},
          {"tax_rate", "REAL", Kind::Percent, 0, 20},
          {"image", "BLOB", Kind::Blob, 64, 1024, 85},
          {"is_active", "INTEGER NOT NULL", Kind::Flag},
          {"created_at", "TEXT NOT NULL", Kind::Date},
          {"updated_at", "TEXT", Kind::Date, 0, 0, 20}}},
        {"operation_items",
         0.33,
         {{"operation_id", "INTEGER NOT NULL", Kind::Fk, Operations},
          {"item_id", "INTEGER NOT NULL", Kind::Fk, Items},
          {"quantity", "REAL NOT NULL", Kind::Quantity, 0, 40},
          {"unit_price", "REAL NOT NULL", Kind::Price, 0, 600},
          {"discount", "REAL", Kind::Price, 0, 50, 70},
          {"total", "REAL NOT NULL", Kind::Amount, 0, 3000},
          {"note", "TEXT", Kind::Words, 2, 6, 92},
          {"created_at", "TEXT NOT NULL", Kind::Date}}},
        {"partners",
         0.006,
         {{"name", "TEXT NOT NULL", Kind::Name, 2, 3},
          {"kind", "TEXT NOT NULL", Kind::Enum, 0, 0, 0, {"customer", "customer", "supplier", "both"}},
          {"phone", "TEXT", Kind::Phone, 0, 0, 10},
          {"email", "TEXT", Kind::Email, 0, 0, 30},
          {"address", "TEXT", Kind::Words, 4, 8, 20},
          {"balance", "REAL NOT NULL", Kind::Amount, 0, 20000},
          {"credit_limit", "REAL", Kind::Price, 0, 10000, 40},
          {"tax_number", "TEXT", Kind::Code, 9, 0, 50, {}, "TVA"},
          {"notes", "TEXT", Kind::Words, 4, 20, 70},
          {"created_at", "TEXT NOT NULL", Kind::Date}}},
        {"action_logs",
         0.25,
         {{"user_id", "INTEGER", Kind::Fk, Users},
          {"action",
           "TEXT NOT NULL",
           Kind::Enum,
           0,
           0,
           0,
           {"create", "update", "update", "delete", "login", "logout", "print", "export"}},
          {"entity",
           "TEXT NOT NULL",
           Kind::Enum,
           0,
           0,
           0,
           {"item", "operation", "partner", "user", "inventory", "shop"}},
          {"entity_id", "INTEGER", Kind::Int, 1, 200000},
          {"details", "TEXT", Kind::Words, 10, 30, 10},
          {"created_at", "TEXT NOT NULL", Kind::Date}}},
        {"inventory_reports",
         0.0004,
         {{"shop_id", "INTEGER", Kind::Fk, Shops},
          {"user_id", "INTEGER", Kind::Fk, Users},
          {"title", "TEXT NOT NULL", Kind::Words, 2, 5},
          {"status", "TEXT NOT NULL", Kind::Enum, 0, 0, 0, {"open", "closed", "validated"}},
          {"total_value", "REAL", Kind::Amount, 0, 250000},
          {"item_count", "INTEGER", Kind::Int, 0, 5000},
          {"note", "TEXT", Kind::Words, 3, 12, 50},
          {"started_at", "TEXT NOT NULL", Kind::Date},
          {"closed_at", "TEXT", Kind::Date, 0, 0, 20}}},
        {"inventory_items",
         0.20,
         {{"report_id", "INTEGER NOT NULL", Kind::Fk, InventoryReports},
          {"item_id", "INTEGER NOT NULL", Kind::Fk, Items},
          {"expected_quantity", "REAL", Kind::Quantity, 0, 500},
          {"counted_quantity", "REAL", Kind::Quantity, 0, 500, 10},
          {"unit_cost", "REAL", Kind::Price, 0, 400},
          {"note", "TEXT", Kind::Words, 2, 8, 70},
          {"counted_at", "TEXT", Kind::Date}}},
        {"items_categories",
         0.00015,
         {{"parent_id", "INTEGER", Kind::Fk, ItemsCategories, 0, 50},
          {"name", "TEXT NOT NULL", Kind::Name, 1, 2},
          {"description", "TEXT", Kind::Words, 3, 10, 40},
          {"color", "TEXT", Kind::Color},
          {"sort_order", "INTEGER NOT NULL", Kind::Int, 0, 100},
          {"icon", "BLOB", Kind::Blob, 16, 96, 60},
          {"created_at", "TEXT NOT NULL", Kind::Date}}},
    };
    return all;
}

// Values that trip up exporters and readers: integral, tiny, huge, signed zero, inexact.
constexpr std::array<double, 10> kSpecialReals = {3.0,    1e-7, 1e21,  0.1, -0.0,
                                                  1e-300, -7.5, 1e300, 0.3, 123456789.125};
// Used whatever the column's own bounds are. 9007199254740993 does not survive a trip through a
// double, and both ends of the 64-bit range are included.
constexpr std::array<std::int64_t, 6> kSpecialIntegers = {0,
                                                          -1,
                                                          9007199254740993LL,
                                                          std::numeric_limits<std::int64_t>::max(),
                                                          std::numeric_limits<std::int64_t>::min(),
                                                          4294967296LL};
const std::array<const char *, 16> kAwkwardTexts = {
    "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e",
    "\u00c9picerie \u00ab Le Ma\u00efs \u00bb",
    "He said \"twelve\" boxes",
    "O'Brien & Sons",
    "back\\slash C:\\Stock\\r\\n not a break",
    "first line\nsecond line",
    "windows\r\nline",
    "tab\tseparated",
    "",
    "  padded  ",
    "\u65e5\u672c\u8a9e\u306e\u5546\u54c1",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03c3\u03c4\u03bf\u03ba",
    "\u0627\u0644\u0639\u0631\u0628\u064a\u0629",
    "emoji \U0001F4E6 parcel",
    "<b>bold</b> &amp; {\"json\": [1]}",
    "\u0152uvre \u00e0 la fa\u00e7on d'\u00c9tienne",
};
const std::array<const char *, 24> kSyllables = {"ka",  "ro",  "mi",  "ta",  "ne",  "lu", "sa", "vo",
                                                 "be",  "di",  "fa",  "go",  "ri",  "zo", "pe", "lan",
                                                 "mar", "tin", "del", "bru", "cha", "le", "no", "sé"};
const std::array<const char *, 40> kWords = {
    "box",      "carton",   "lot",      "fresh",    "frais",    "livraison", "stock",  "shelf",
    "rayon",    "crème",    "épicerie", "boîte",    "bottle",   "sac",       "kg",     "promo",
    "returned", "damaged",  "counted",  "supplier", "customer", "payé",      "cash",   "card",
    "order",    "commande", "prix",     "price",    "update",   "checked",   "entrée", "sortie",
    "réserve",  "back",     "front",    "dépôt",    "monthly",  "weekly",    "soldes", "net"};
const std::array<const char *, 8> kDomains = {"example.com", "mail.fr",   "shop.ma",  "korvane.test",
                                              "boutique.fr", "store.net", "posta.it", "gmail.test"};

std::string &capitalised(std::string &word)
{
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = char(word[0] - 'a' + 'A');
    return word;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, int &year, unsigned &month, unsigned &day)
{
    // Moves the origin to a 1 March, so that the leap day comes last in the computed year. For
    // 17897 this gives z = 737365, era 5, doe 6880, yoe 18 and doy 306.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 10 and 11 are January and February, which belong to the next
    // calendar year; hence the 1 added below. With doy 306, mp is 10 and day is 1, which makes
    // 17897 the date 2019-01-01.
    month = mp < 10 ? mp + 3 : mp - 9;
    year = int(std::int64_t(yoe) + era * 400 + (month <= 2));
}

// Binds one generated row at a time to an insert statement. It keeps references to the table, the
// parent counts and the generator, which must outlive it. Each column has its own buffer because
// text and blobs are bound without copying: they have to stay put until sqlite3_step() has run,
// and only then may the next bind() overwrite them.
class RowWriter {
public:
    RowWriter(const Table &table, const std::array<std::int64_t, NumberOfTables> &parents, Rng &rng)
        : _table(table), _parents(parents), _rng(rng), _buffers(table.columns.size())
    {
    }

    void bind(sqlite3_stmt *statement, std::int64_t index)
    {
        // SQLite numbers parameters from 1. Adding the column number to the index shifts the
        // awkward pattern from column to column, so that neighbours of the same kind do not turn
        // special in the same row.
        for (std::size_t c = 0; c < _table.columns.size(); ++c)
            bindColumn(statement, int(c) + 1, _table.columns[c], index + std::int64_t(c), _buffers[c]);
    }

private:
    double special(std::int64_t index)
    {
        // Callers come here when index % 7 is 3, so index / 7 rises by one per hit and walks the
        // list in turn: 3 gives 3.0, 10 gives 1e-7, and 73 starts over.
        return kSpecialReals[std::size_t(index / 7) % kSpecialReals.size()];
    }

    void words(std::string &out, std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t n = _rng.between(lo, hi);
        for (std::int64_t i = 0; i < n; ++i) {
            if (i)
                out += ' ';
            out += kWords[_rng.below(kWords.size())];
        }
    }

    void name(std::string &out, std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t n = _rng.between(lo, hi);
        for (std::int64_t i = 0; i < n; ++i) {
            if (i)
                out += ' ';
            std::string word;
            const std::int64_t syllables = _rng.between(2, 3);
            for (std::int64_t s = 0; s < syllables; ++s)
                word += kSyllables[_rng.below(kSyllables.size())];
            out += capitalised(word);
        }
    }

    void bindText(sqlite3_stmt *statement, int param, const std::string &text)
    {
        // SQLITE_STATIC makes SQLite keep the pointer, so text must be the column's own buffer and
        // not a local string.
        sqlite3_bind_text(statement, param, text.data(), int(text.size()), SQLITE_STATIC);
    }

    void bindColumn(sqlite3_stmt *statement, int param, const Column &column, std::int64_t index,
                    std::string &buffer)
    {
        // Nulls are decided first and so override a special value. No draw is taken when
        // nullPercent is 0; as all columns share one generator, changing a percentage to or from 0
        // shifts the later draws of the table.
        if (column.nullPercent && _rng.percent(column.nullPercent)) {
            sqlite3_bind_null(statement, param);
            return;
        }
        const bool awkward = index % 7 == 3;
        char scratch[64];
        buffer.clear();
        switch (column.kind) {
        case Kind::Int:
            // Index 5 takes 0, 16 takes -1, 27 takes the third entry, and so on; such a row uses
            // no draw.
            sqlite3_bind_int64(statement, param,
                               index % 11 == 5
                                   ? kSpecialIntegers[std::size_t(index / 11) % kSpecialIntegers.size()]
                                   : _rng.between(column.a, column.b));
            return;
        case Kind::Fk: {
            // Ids are taken to run from 1 to this number. In create() a parent table may be filled
            // after its children, as partners is after operations, and a category may even draw
            // its own id as parent. With partners omitted partner_id becomes null, while with
            // items omitted operation_items.item_id becomes 1.
            const std::int64_t parents = _parents[std::size_t(column.a)];
            // Without parent rows: null where allowed, else a dangling id (no foreign keys are declared).
            if (parents <= 0 && std::string_view(column.decl).find("NOT NULL") == std::string_view::npos)
                sqlite3_bind_null(statement, param);
            else if (parents <= 0)
                sqlite3_bind_int64(statement, param, 1);
            else
                sqlite3_bind_int64(statement, param, _rng.between(1, parents));
            return;
        }
        case Kind::Price:
        case Kind::Amount: {
            // Drawn in whole cents and then divided, so b = 100 gives 0.01 to 100.00. A special
            // real ignores these bounds and keeps its own sign.
            double value = awkward ? special(index) : double(_rng.between(1, column.b * 100)) / 100.0;
            if (!awkward && column.kind == Kind::Amount && _rng.percent(8))
                value = -value;
            sqlite3_bind_double(statement, param, value);
            return;
        }
        // The fractional branch counts thousandths: for b = 40 a draw of 12345 becomes 12.345.
        // Unlike Price, both ordinary branches can give 0.
        case Kind::Quantity: {
            // Mostly whole units stored as reals, sometimes weighed fractions.
            const double value = awkward            ? special(index)
                                 : _rng.percent(70) ? double(_rng.between(0, column.b))
                                                    : double(_rng.between(0, column.b * 1000)) / 1000.0;
            sqlite3_bind_double(statement, param, value);
            return;
        }
        case Kind::Percent:
            sqlite3_bind_double(statement, param, double(_rng.between(0, column.b * 10)) / 10.0);
            return;
        case Kind::Name:
        case Kind::Words:
            // Index 1 takes the first awkward text, 7 the second, and 97 the first again. These
            // rows ignore the word counts in a and b.
            if (index % 6 == 1)
                buffer = kAwkwardTexts[std::size_t(index / 6) % kAwkwardTexts.size()];
            else if (column.kind == Kind::Name)
                name(buffer, column.a, column.b);
            else
                words(buffer, column.a, column.b);
            bindText(statement, param, buffer);
            return;
        case Kind::Enum:
            buffer = column.choices[_rng.below(column.choices.size())];
            bindText(statement, param, buffer);
            return;
        case Kind::Date: {
            const std::int64_t start = 17897; // 2019-01-01
            // The span is 2555 days, which with the leap days of 2020 and 2024 ends at 2025-12-30
            // at the latest. An offset of 90061 is day 1 and second 3661, so it gives 2019-01-02
            // 01:01:01.
            const std::int64_t seconds = _rng.between(0, 7 * 365 * 86400LL);
            int year = 0;
            unsigned month = 0, day = 0;
            civilFromDays(start + seconds / 86400, year, month, day);
            const std::int64_t second = seconds % 86400;
            std::snprintf(scratch, sizeof scratch, "%04d-%02u-%02u %02d:%02d:%02d", year, month, day,
                          int(second / 3600), int(second / 60 % 60), int(second % 60));
            buffer = scratch;
            bindText(statement, param, buffer);
            return;
        }
        case Kind::Flag:
            sqlite3_bind_int64(statement, param, _rng.percent(90) ? 1 : 0);
            return;
        case Kind::Blob: {
            const std::int64_t size = _rng.between(column.a, column.b);
            buffer.resize(std::size_t(size));
            // One draw supplies eight bytes, lowest first by shifting, so the machine's byte order
            // plays no part. A blob of 20 bytes takes three draws and uses half of the last.
            for (std::int64_t i = 0; i < size; i += 8) {
                const std::uint64_t bits = _rng.next();
                for (std::int64_t k = 0; k < 8 && i + k < size; ++k)
                    buffer[std::size_t(i + k)] = char(bits >> (8 * k));
            }
            sqlite3_bind_blob(statement, param, buffer.data(), int(buffer.size()), SQLITE_STATIC);
            return;
        }
        case Kind::Code: {
            // Digits are drawn one by one and kept as text, so leading zeros survive and the
            // length stays fixed. Repeats can occur; the schema declares no unique columns.
            buffer = column.prefix;
            for (std::int64_t i = 0; i < column.a; ++i)
                buffer += char('0' + _rng.below(10));
            bindText(statement, param, buffer);
            return;
        }
        case Kind::Phone:
            std::snprintf(scratch, sizeof scratch, "+33 6 %02d %02d %02d %02d", int(_rng.below(100)),
                          int(_rng.below(100)), int(_rng.below(100)), int(_rng.below(100)));
            buffer = scratch;
            bindText(statement, param, buffer);
            return;
        case Kind::Email:
            name(buffer, 1, 1);
            for (char &ch : buffer)
                if (ch >= 'A' && ch <= 'Z')
                    ch = char(ch - 'A' + 'a');
            buffer += '.';
            buffer += std::to_string(_rng.below(1000));
            buffer += '@';
            buffer += kDomains[_rng.below(kDomains.size())];
            bindText(statement, param, buffer);
            return;
        case Kind::Color:
            // Padded to six digits, so 255 becomes #0000ff.
            std::snprintf(scratch, sizeof scratch, "#%06" PRIx64, _rng.below(0x1000000));
            buffer = scratch;
            bindText(statement, param, buffer);
            return;
        }
    }

    const Table &_table;
    const std::array<std::int64_t, NumberOfTables> &_parents;
    Rng &_rng;
    std::vector<std::string> _buffers;
};

QString sqliteError(sqlite3 *db, const char *what)
{
    // Reads the connection's latest error, so it has to run before another SQLite call on db can
    // replace the message. That is why callers build the text first and finalize or close
    // afterwards.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db)));
}

bool exec(sqlite3 *db, const std::string &sql, QString *error)
{
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    if (error)
        *error = sqliteError(db, sql.c_str());
    return false;
}

std::string createSql(const Table &table)
{
    // An INTEGER PRIMARY KEY is the rowid itself. Inserts leave id out, so SQLite numbers the rows
    // of a new table 1, 2, 3 and so on, which is what the Fk draws rely on. Column names go in
    // unquoted and so must not be reserved words.
    std::string sql = std::string("CREATE TABLE \"") + table.name + "\" (id INTEGER PRIMARY KEY";
    for (const Column &column : table.columns)
        sql += std::string(", ") + column.name + ' ' + column.decl;
    return sql + ')';
}

std::string insertSql(const Table &table)
{
    std::string names, params;
    for (const Column &column : table.columns) {
        names += (names.empty() ? "" : ", ") + std::string(column.name);
        params += params.empty() ? "?" : ", ?";
    }
    return std::string("INSERT INTO \"") + table.name + "\" (" + names + ") VALUES (" + params + ')';
}

std::uint64_t tableSeed(std::uint64_t seed, std::size_t table)
{
    // Gives each table a stream of its own, so its draws do not depend on how many the tables
    // before it took. The + 1 keeps the first table from using the bare seed, as its factor would
    // otherwise be 0.
    Rng mix(seed ^ (0xA24BAED4963EE407ull * (table + 1)));
    return mix.next();
}

// Inserts count rows through one prepared statement. firstIndex only sets where in the awkward
// pattern the rows start; ids are left to SQLite. Rows inserted before a failure are not taken
// back here, which is up to the caller's transaction. A count of 0 or less inserts nothing and
// succeeds.
bool fill(sqlite3 *db, std::size_t tableIndex, std::int64_t count, std::int64_t firstIndex, Rng &rng,
          const std::array<std::int64_t, NumberOfTables> &parents, QString *error)
{
    const Table &table = tables()[tableIndex];
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, insertSql(table).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqliteError(db, table.name);
        return false;
    }
    RowWriter writer(table, parents, rng);
    for (std::int64_t i = 0; i < count; ++i) {
        writer.bind(statement, firstIndex + i);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            if (error)
                *error = sqliteError(db, table.name);
            sqlite3_finalize(statement);
            return false;
        }
        // A statement that has run must be reset before it accepts new values. The old bindings
        // remain until bind() replaces each of them.
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    return true;
}

std::int64_t maxRowid(sqlite3 *db, const char *table)
{
    sqlite3_stmt *statement = nullptr;
    // coalesce turns the null that max() gives for an empty table into 0. A missing table gives 0
    // too: the failed prepare leaves result untouched, and finalizing a null statement does
    // nothing.
    const std::string sql = std::string("SELECT coalesce(max(rowid), 0) FROM \"") + table + '"';
    std::int64_t result = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        result = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return result;
}

} // namespace

const QStringList &InventoryFixture::tableNames()
{
    // Keeps the order of tables(), so a position here is also a TableIndex; create() and
    // insertRows() depend on that.
    static const QStringList names = [] {
        QStringList list;
        for (const Table &table : tables())
            list.append(QString::fromLatin1(table.name));
        return list;
    }();
    return names;
}

// Gives one entry for each table not omitted, in schema order. With rows at 0 or below the counts
// stay 0, and create() still makes the tables.
std::vector<InventoryFixture::TableCount> InventoryFixture::distribution(std::int64_t rows,
                                                                         const QStringList &omit)
{
    std::vector<TableCount> counts;
    std::vector<double> weights;
    double totalWeight = 0;
    for (const Table &table : tables()) {
        if (omit.contains(QLatin1String(table.name)))
            continue;
        counts.push_back({QString::fromLatin1(table.name), 0});
        weights.push_back(table.weight);
        totalWeight += table.weight;
    }
    if (counts.empty() || rows <= 0)
        return counts;
    // Positions are sorted instead of the counts, which have to keep schema order. The stable sort
    // settles ties: operations goes before items, both at 0.10.
    std::vector<std::size_t> byWeight(counts.size());
    for (std::size_t i = 0; i < byWeight.size(); ++i)
        byWeight[i] = i;
    std::stable_sort(byWeight.begin(), byWeight.end(),
                     [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    const auto tableCount = std::int64_t(counts.size());
    // Too few rows to go round, so the heaviest tables get one each. Three rows over the full
    // schema go to operation_items, action_logs and inventory_items.
    if (rows < tableCount) {
        for (std::int64_t i = 0; i < rows; ++i)
            counts[byWeight[std::size_t(i)]].rows = 1;
        return counts;
    }
    // One row each, the rest by weight; rounding leftovers go to the largest table.
    const std::int64_t rest = rows - tableCount;
    std::int64_t assigned = tableCount;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Truncation leaves some rows over. With 1000 rows over all 11 tables rest is 989:
        // operation_items gets 1 + 326, the shares sum to 982, and the 7 left over bring it to
        // 334.
        const auto share = std::int64_t(double(rest) * weights[i] / totalWeight);
        counts[i].rows = 1 + share;
        assigned += share;
    }
    counts[byWeight.front()].rows += rows - assigned;
    return counts;
}

bool InventoryFixture::create(const QString &path, const Options &options, QString *error)
{
    const QFileInfo info(path);
    if (info.exists()) {
        if (error)
            *error = QStringLiteral("%1 already exists; not overwriting it").arg(path);
        return false;
    }
    for (const QString &omitted : options.omit) {
        if (!tableNames().contains(omitted)) {
            if (error)
                *error = QStringLiteral("unknown table: %1").arg(omitted);
            return false;
        }
    }
    // Absolute, so that a name beginning with "file:" is never read as a URI.
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed.
        if (error)
            *error = sqliteError(db, "open");
        sqlite3_close_v2(db);
        return false;
    }

    const std::vector<TableCount> counts = distribution(options.rows, options.omit);
    // Complete before the first insert, so that a table can refer to one filled later. Omitted
    // tables stay at 0, which the Fk case reads as having no parents.
    std::array<std::int64_t, NumberOfTables> parents{};
    for (const TableCount &count : counts)
        parents[std::size_t(tableNames().indexOf(count.table))] = count.rows;

    bool ok = exec(db, "PRAGMA journal_mode=OFF", error) && exec(db, "PRAGMA synchronous=OFF", error) &&
              exec(db, "BEGIN", error);
    for (std::size_t t = 0; ok && t < tables().size(); ++t)
        if (!options.omit.contains(QLatin1String(tables()[t].name)))
            ok = exec(db, createSql(tables()[t]), error);
    for (const TableCount &count : counts) {
        if (!ok)
            break;
        const auto t = std::size_t(tableNames().indexOf(count.table));
        Rng rng(tableSeed(options.seed, t));
        ok = fill(db, t, count.rows, 0, rng, parents, error);
    }
    // The final journal mode has to wait for COMMIT for the same reason. WAL mode is recorded in
    // the file and so holds for later connections.
    ok = ok && exec(db, "COMMIT", error) &&
         exec(db, options.wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE", error) &&
         exec(db, "PRAGMA synchronous=FULL", error);
    // Closes even after a failure, but reports a close error only if all went well until then, so
    // the first message is kept. sqlite3_close() refuses while statements are open, so fill() must
    // finalize on each of its paths.
    if (sqlite3_close(db) != SQLITE_OK && ok) {
        if (error)
            *error = sqliteError(db, "close");
        ok = false;
    }
    // An existing file made create() return at the top, so what is removed here is the unfinished
    // one.
    if (!ok)
        QFile::remove(path);
    return ok;
}

bool InventoryFixture::insertRows(sqlite3 *db, const QString &table, std::int64_t count, std::uint64_t seed,
                                  QString *error)
{
    const qsizetype index = tableNames().indexOf(table);
    if (index < 0) {
        if (error)
            *error = QStringLiteral("unknown table: %1").arg(table);
        return false;
    }
    // Read before inserting, so new rows refer to ids up to the present maximum: new categories
    // take older ones as parents, not each other.
    std::array<std::int64_t, NumberOfTables> parents{};
    for (std::size_t t = 0; t < tables().size(); ++t)
        parents[t] = maxRowid(db, tables()[t].name);
    // The seed given to create() would start the same stream again, so another one is needed for
    // different draws. No transaction is opened here; without one from the caller, SQLite commits
    // each row by itself.
    Rng rng(tableSeed(seed, std::size_t(index)));
    // The highest rowid serves as the first index and continues the awkward pattern: create() used
    // 0 to 39 for rows 1 to 40, so the next row gets index 40.
    return fill(db, std::size_t(index), count, parents[std::size_t(index)], rng, parents, error);
}
