#include "payload/deflate_join.h"

#include "app/korvane_error.h"

#include <QtEndian>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

namespace {

[[noreturn]] void notOneStream()
{
    throw KorvaneError(QStringLiteral("DEFLATE stream could not be joined"));
}

// The bits of a raw DEFLATE stream, least significant first, through a 64-bit buffer.
class BitReader {
public:
    BitReader(const unsigned char *data, std::size_t size) : _data(data), _size(size) {}

    // Bit position of the next bit to be taken.
    std::size_t position() const { return _next * 8 - std::size_t(_bits); }

    // At least 56 bits in the buffer unless the stream ends first: enough for a length code,
    // its extra bits, a distance code and its extra bits.
    void refill()
    {
        if (_next + 8 <= _size) {
            // The bytes above the ones counted are loaded again, identically, by the next refill.
            _buffer |= qFromLittleEndian<quint64>(_data + _next) << _bits;
            _next += std::size_t((63 - _bits) >> 3);
            _bits |= 56;
            return;
        }
        while (_bits <= 56 && _next < _size) {
            _buffer |= quint64(_data[_next++]) << _bits;
            _bits += 8;
        }
    }
    // The next `count` bits (count <= 56) of the buffer; zeros past the end of the stream.
    quint32 bits(int count) const { return quint32(_buffer & ((quint64(1) << count) - 1)); }
    void skip(int count)
    {
        if (count > _bits)
            notOneStream();
        _buffer >>= count;
        _bits -= count;
    }
    quint32 take(int count)
    {
        refill();
        const quint32 value = bits(count);
        skip(count);
        return value;
    }
    void alignToByte() { skip(_bits % 8); }
    void skipBytes(std::size_t count)
    {
        const std::size_t target = position() / 8 + count;
        if (target > _size)
            notOneStream();
        _next = target;
        _buffer = 0;
        _bits = 0;
    }

private:
    const unsigned char *_data;
    std::size_t _size;
    std::size_t _next = 0;
    quint64 _buffer = 0;
    int _bits = 0;
};

constexpr quint8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr quint8 kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A Huffman code read the way a decoder reads it, but only to find where each code ends: the
// values of literals, lengths and distances never matter, so a table lookup gives the bits to
// skip for up to two literal codes at once, or for a length or distance code together with its
// extra bits. Codes longer than kFastBits are decoded bit by bit in canonical order.
class HuffmanCode {
public:
    static constexpr int kFastBits = 12;
    enum class Kind { LiteralLength, Distance, CodeLength };
    // A step: the bits to skip in the low six bits, then what they were.
    static constexpr quint16 kLiterals = 1u << 6;
    static constexpr quint16 kLength = 1u << 7;
    static constexpr quint16 kEnd = 1u << 8;
    static constexpr quint16 kSkipMask = 63;

    void build(const quint8 *lengths, int count, Kind kind)
    {
        _kind = kind;
        std::fill(std::begin(_count), std::end(_count), quint16(0));
        for (int symbol = 0; symbol < count; ++symbol)
            ++_count[lengths[symbol]];
        _count[0] = 0;
        int left = 1;
        for (int length = 1; length <= 15; ++length) {
            left = left * 2 - _count[length];
            if (left < 0)
                notOneStream(); // over-subscribed
        }
        quint16 offsets[16] = {};
        for (int length = 1; length < 15; ++length)
            offsets[length + 1] = quint16(offsets[length] + _count[length]);
        quint32 nextCode[16] = {};
        quint32 code = 0;
        for (int length = 1; length <= 15; ++length) {
            code = (code + _count[length - 1]) << 1;
            nextCode[length] = code;
        }
        // One code per entry first; 0 marks a code longer than kFastBits.
        std::fill(std::begin(_steps), std::end(_steps), quint16(0));
        for (int symbol = 0; symbol < count; ++symbol) {
            const int length = lengths[symbol];
            if (length == 0)
                continue;
            _symbols[offsets[length]++] = quint16(symbol);
            const quint32 canonical = nextCode[length]++;
            // Codes that no valid stream uses stay out of the table; taking one fails.
            const bool invalid =
                (kind == Kind::LiteralLength && symbol > 285) || (kind == Kind::Distance && symbol > 29);
            if (length > kFastBits || invalid)
                continue;
            // The code's first bit is read first, so the table is indexed by its reversed bits.
            quint32 reversed = 0;
            for (int bit = 0; bit < length; ++bit)
                reversed |= ((canonical >> bit) & 1u) << (length - 1 - bit);
            const quint16 step = stepOf(symbol, length);
            for (quint32 index = reversed; index < (1u << kFastBits); index += 1u << length)
                _steps[index] = step;
        }
        if (kind != Kind::LiteralLength)
            return;
        // Code lengths follow frequencies: a code of n bits stands for about 2^-n of the block's
        // symbols. Where literals are not most of them (text rich in matches), pairs of literals
        // are rare and not worth the table.
        quint32 literalShare = 0; // in units of 2^-15
        for (int symbol = 0; symbol < std::min(count, 256); ++symbol)
            if (lengths[symbol] != 0)
                literalShare += 1u << (15 - lengths[symbol]);
        if (literalShare < (3u << 13))
            return;
        // Then a second literal wherever its whole code lies within the bits looked at.
        for (quint32 index = 0; index < (1u << kFastBits); ++index) {
            const quint16 first = _steps[index];
            if (!(first & kLiterals))
                continue;
            const int firstLength = first & kSkipMask;
            const quint16 second = _steps[index >> firstLength];
            if ((second & kLiterals) && firstLength + (second & kSkipMask) <= kFastBits)
                _steps[index] = quint16(kLiterals | (firstLength + (second & kSkipMask)));
        }
    }

    // The step for the next bits, 0 for a code longer than kFastBits (see takeLong()).
    quint16 step(const BitReader &in) const { return _steps[in.bits(kFastBits)]; }

    // Takes a code longer than kFastBits, and its extra bits; gives its step.
    quint16 takeLong(BitReader &in) const
    {
        const auto [symbol, length] = canonicalCode(in.bits(15));
        return stepOf(symbol, length);
    }

    // For the code-length code: the symbol, its code taken.
    int decodeSymbol(BitReader &in) const
    {
        const auto [symbol, length] = canonicalCode(in.bits(15));
        in.skip(length);
        return symbol;
    }

private:
    // The symbol whose canonical code the next bits begin with, and the code's length.
    std::pair<int, int> canonicalCode(quint32 bits) const
    {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= 15; ++length) {
            code |= int((bits >> (length - 1)) & 1u);
            const int count = _count[length];
            if (code - first < count)
                return {_symbols[index + code - first], length};
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        notOneStream();
    }

    quint16 stepOf(int symbol, int length) const
    {
        switch (_kind) {
        case Kind::LiteralLength:
            if (symbol < 256)
                return quint16(kLiterals | length);
            if (symbol == 256)
                return quint16(kEnd | length);
            if (symbol > 285)
                notOneStream();
            return quint16(kLength | (length + kLengthExtra[symbol - 257]));
        case Kind::Distance:
            if (symbol > 29)
                notOneStream();
            return quint16(length + kDistanceExtra[symbol]);
        case Kind::CodeLength:
            break;
        }
        return quint16(length);
    }

    Kind _kind = Kind::LiteralLength;
    quint16 _steps[1 << kFastBits] = {};
    quint16 _count[16] = {};
    quint16 _symbols[288] = {};
};

void skipCodedBlock(BitReader &in, const HuffmanCode &literals, const HuffmanCode &distances)
{
    for (;;) {
        in.refill();
        // Four steps of at most kFastBits bits each fit in one refill.
        quint16 step = literals.step(in);
        for (int lookups = 1; (step & HuffmanCode::kLiterals) && lookups < 4; ++lookups) {
            in.skip(step & HuffmanCode::kSkipMask);
            step = literals.step(in);
        }
        if (step & HuffmanCode::kLiterals) {
            in.skip(step & HuffmanCode::kSkipMask);
            continue;
        }
        // Room for a length code, its extra bits, a distance code and its extra bits.
        in.refill();
        if (step == 0) {
            step = literals.takeLong(in);
            if (step & HuffmanCode::kLiterals) {
                in.skip(step & HuffmanCode::kSkipMask);
                continue;
            }
        }
        in.skip(step & HuffmanCode::kSkipMask);
        if (step & HuffmanCode::kEnd)
            return;
        quint16 distance = distances.step(in);
        if (distance == 0)
            distance = distances.takeLong(in);
        in.skip(distance & HuffmanCode::kSkipMask);
    }
}

struct FixedCodes {
    HuffmanCode literals;
    HuffmanCode distances;
    FixedCodes()
    {
        quint8 lengths[288];
        std::fill(lengths, lengths + 144, quint8(8));
        std::fill(lengths + 144, lengths + 256, quint8(9));
        std::fill(lengths + 256, lengths + 280, quint8(7));
        std::fill(lengths + 280, lengths + 288, quint8(8));
        literals.build(lengths, 288, HuffmanCode::Kind::LiteralLength);
        std::fill(lengths, lengths + 30, quint8(5));
        distances.build(lengths, 30, HuffmanCode::Kind::Distance);
    }
};

void skipDynamicBlock(BitReader &in, HuffmanCode &literals, HuffmanCode &distances)
{
    static constexpr quint8 kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(in.take(5)) + 257;
    const int distanceCount = int(in.take(5)) + 1;
    const int lengthCodeCount = int(in.take(4)) + 4;
    quint8 lengths[320] = {};
    for (int i = 0; i < lengthCodeCount; ++i)
        lengths[kOrder[i]] = quint8(in.take(3));
    HuffmanCode lengthCode;
    lengthCode.build(lengths, 19, HuffmanCode::Kind::CodeLength);
    std::fill(std::begin(lengths), std::end(lengths), quint8(0));
    for (int i = 0; i < literalCount + distanceCount;) {
        in.refill();
        const int symbol = lengthCode.decodeSymbol(in);
        if (symbol < 16) {
            lengths[i++] = quint8(symbol);
            continue;
        }
        int repeat = 0;
        quint8 value = 0;
        if (symbol == 16) {
            if (i == 0)
                notOneStream();
            value = lengths[i - 1];
            repeat = 3 + int(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.take(3));
        } else {
            repeat = 11 + int(in.take(7));
        }
        if (i + repeat > literalCount + distanceCount)
            notOneStream();
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0)
        notOneStream(); // no end-of-block code
    literals.build(lengths, literalCount, HuffmanCode::Kind::LiteralLength);
    distances.build(lengths + literalCount, distanceCount, HuffmanCode::Kind::Distance);
    skipCodedBlock(in, literals, distances);
}
} // namespace

void makeDeflateJoinable(QByteArray &stream)
{
    static const FixedCodes fixed;
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.constData());
    const auto size = std::size_t(stream.size());
    BitReader in(bytes, size);
    auto dynamic = std::make_unique<std::pair<HuffmanCode, HuffmanCode>>();
    std::size_t finalHeader = 0;
    for (bool last = false; !last;) {
        finalHeader = in.position();
        last = in.take(1) != 0;
        switch (in.take(2)) {
        case 0: {
            in.alignToByte();
            const quint32 length = in.take(16);
            if ((in.take(16) ^ 0xFFFFu) != length)
                notOneStream();
            in.skipBytes(length);
            break;
        }
        case 1:
            skipCodedBlock(in, fixed.literals, fixed.distances);
            break;
        case 2:
            skipDynamicBlock(in, dynamic->first, dynamic->second);
            break;
        default:
            notOneStream();
        }
    }
    const std::size_t end = in.position();
    if ((end + 7) / 8 != size)
        notOneStream();
    const int unused = int((8 - end % 8) % 8);

    auto *data = reinterpret_cast<unsigned char *>(stream.data());
    data[finalHeader / 8] &= static_cast<unsigned char>(~(1u << (finalHeader % 8)));
    if (unused > 0)
        data[size - 1] &= static_cast<unsigned char>((1u << (8 - unused)) - 1);
    // Header bits 000 (not final, stored) fit in the unused bits when there are three of them;
    // else they take a new byte. Then LEN 0 and NLEN 0xFFFF.
    if (unused >= 3)
        stream.append("\x00\x00\xFF\xFF", 4);
    else
        stream.append("\x00\x00\x00\xFF\xFF", 5);
}
