#include "payload/deflate_literals.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int kLiteralLengthLimit = 15;
constexpr int kCodeLengthLimit = 7;
constexpr int kEndOfBlock = 256;
// The order in which the code-length code's lengths are sent (RFC 1951, 3.2.7).
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// Lengths of a prefix code for the frequencies (0: the symbol has no code), none longer than
// `limit`. Huffman's; when a code comes out too long the frequencies are halved and it is built
// again, which costs a little size and keeps the code complete. Needs two used symbols.
std::vector<int> codeLengths(std::vector<quint64> frequencies, int limit)
{
    const std::size_t symbols = frequencies.size();
    std::vector<int> lengths(symbols, 0);
    for (;;) {
        std::vector<std::size_t> leaves;
        for (std::size_t i = 0; i < symbols; ++i)
            if (frequencies[i] > 0)
                leaves.push_back(i);
        std::stable_sort(leaves.begin(), leaves.end(),
                         [&](std::size_t a, std::size_t b) { return frequencies[a] < frequencies[b]; });
        const std::size_t used = leaves.size();
        // Two queues: the leaves by weight, then the inner nodes in the order they are made,
        // whose weights never decrease.
        struct Node {
            quint64 weight;
            std::size_t parent;
        };
        std::vector<Node> nodes;
        nodes.reserve(2 * used);
        for (std::size_t leaf : leaves)
            nodes.push_back({frequencies[leaf], 0});
        std::size_t nextLeaf = 0;
        std::size_t nextInner = used;
        const auto lightest = [&]() -> std::size_t {
            if (nextLeaf < used &&
                (nextInner >= nodes.size() || nodes[nextLeaf].weight <= nodes[nextInner].weight))
                return nextLeaf++;
            return nextInner++;
        };
        while (nodes.size() < 2 * used - 1) {
            const std::size_t a = lightest();
            const std::size_t b = lightest();
            nodes.push_back({nodes[a].weight + nodes[b].weight, 0});
            nodes[a].parent = nodes[b].parent = nodes.size() - 1;
        }
        std::vector<int> depth(nodes.size(), 0);
        for (std::size_t i = nodes.size() - 1; i-- > 0;)
            depth[i] = depth[nodes[i].parent] + 1;
        int longest = 0;
        for (std::size_t k = 0; k < used; ++k) {
            lengths[leaves[k]] = depth[k];
            longest = std::max(longest, depth[k]);
        }
        if (longest <= limit)
            return lengths;
        for (quint64 &frequency : frequencies)
            if (frequency > 0)
                frequency = (frequency + 1) / 2;
        std::fill(lengths.begin(), lengths.end(), 0);
    }
}

// The canonical codes of RFC 1951 for the lengths, bit-reversed, as they are sent.
std::vector<quint32> canonicalCodes(const std::vector<int> &lengths)
{
    std::array<quint32, 17> count{};
    for (int length : lengths)
        ++count[std::size_t(length)];
    count[0] = 0;
    std::array<quint32, 17> next{};
    quint32 code = 0;
    for (std::size_t bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<quint32> codes(lengths.size(), 0);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        const quint32 value = next[std::size_t(length)]++;
        quint32 reversed = 0;
        for (int bit = 0; bit < length; ++bit)
            reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
        codes[symbol] = reversed;
    }
    return codes;
}

// Bits out, least significant first, as DEFLATE packs them.
class BitWriter {
public:
    explicit BitWriter(unsigned char *out) : _at(out) {}

    // `length` up to 16 bits.
    void put(quint32 bits, int length)
    {
        _buffer |= quint64(bits) << _count;
        _count += length;
        if (_count >= 32) {
            qToLittleEndian(quint32(_buffer), _at);
            _at += 4;
            _buffer >>= 32;
            _count -= 32;
        }
    }

    // Pads with zero bits to the next byte.
    void alignToByte()
    {
        while (_count > 0) {
            *_at++ = static_cast<unsigned char>(_buffer);
            _buffer >>= 8;
            _count -= 8;
        }
        _buffer = 0;
        _count = 0;
    }

    void putBytes(const char *bytes, std::size_t size)
    {
        std::memcpy(_at, bytes, size);
        _at += size;
    }

    unsigned char *position() const { return _at; }

private:
    unsigned char *_at;
    quint64 _buffer = 0;
    int _count = 0;
};

} // namespace

QByteArray deflateLiterals(const char *data, std::size_t size, bool last)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    // Four tables, so that a run of one byte value does not wait on its own count.
    std::array<std::array<quint64, 256>, 4> counts{};
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][bytes[i]];
        ++counts[1][bytes[i + 1]];
        ++counts[2][bytes[i + 2]];
        ++counts[3][bytes[i + 3]];
    }
    for (; i < size; ++i)
        ++counts[0][bytes[i]];
    std::vector<quint64> frequencies(kEndOfBlock + 1, 0);
    bool anyByte = false;
    for (std::size_t value = 0; value < 256; ++value) {
        frequencies[value] = counts[0][value] + counts[1][value] + counts[2][value] + counts[3][value];
        anyByte = anyByte || frequencies[value] > 0;
    }
    frequencies[kEndOfBlock] = 1;
    if (!anyByte)
        frequencies[0] = 1; // a code needs two symbols; this one is never sent
    const std::vector<int> literalLengths = codeLengths(frequencies, kLiteralLengthLimit);

    // All the lengths sent: the 257 literal/length codes, then one distance code, never used,
    // of length 1 (the one incomplete code inflaters accept).
    std::vector<int> sentLengths = literalLengths;
    sentLengths.push_back(1);
    std::vector<quint64> lengthFrequencies(19, 0);
    for (int length : sentLengths)
        ++lengthFrequencies[std::size_t(length)];
    if (std::count_if(lengthFrequencies.begin(), lengthFrequencies.end(), [](quint64 f) { return f > 0; }) <
        2)
        ++lengthFrequencies[lengthFrequencies[0] > 0 ? 1 : 0];
    const std::vector<int> codeLengthLengths = codeLengths(lengthFrequencies, kCodeLengthLimit);
    int sentCodeLengths = 19;
    while (sentCodeLengths > 4 &&
           codeLengthLengths[std::size_t(kCodeLengthOrder[std::size_t(sentCodeLengths - 1)])] == 0)
        --sentCodeLengths;

    // Sized to the bit, so that no piece holds more memory than its bytes.
    quint64 totalBits = 3 + 5 + 5 + 4 + 3 * quint64(sentCodeLengths);
    for (int length : sentLengths)
        totalBits += quint64(codeLengthLengths[std::size_t(length)]);
    for (std::size_t value = 0; value < 256; ++value)
        totalBits += frequencies[value] * quint64(literalLengths[value]);
    totalBits += quint64(literalLengths[kEndOfBlock]) + 3;
    QByteArray out(qsizetype((totalBits + 7) / 8 + 4 + 8), Qt::Uninitialized);
    auto *start = reinterpret_cast<unsigned char *>(out.data());
    BitWriter bits(start);
    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2); // a block with its own codes
    bits.put(quint32(literalLengths.size() - 257), 5);
    bits.put(0, 5); // one distance code
    bits.put(quint32(sentCodeLengths - 4), 4);
    for (int k = 0; k < sentCodeLengths; ++k)
        bits.put(quint32(codeLengthLengths[std::size_t(kCodeLengthOrder[std::size_t(k)])]), 3);
    const std::vector<quint32> codeLengthCodes = canonicalCodes(codeLengthLengths);
    for (int length : sentLengths)
        bits.put(codeLengthCodes[std::size_t(length)], codeLengthLengths[std::size_t(length)]);

    const std::vector<quint32> literalCodes = canonicalCodes(literalLengths);
    std::array<quint32, 256> code{};
    std::array<int, 256> length{};
    for (std::size_t value = 0; value < 256; ++value) {
        code[value] = literalCodes[value];
        length[value] = literalLengths[value];
    }
    for (std::size_t k = 0; k < size; ++k)
        bits.put(code[bytes[k]], length[bytes[k]]);
    bits.put(literalCodes[kEndOfBlock], literalLengths[kEndOfBlock]);
    if (!last) {
        bits.put(0, 3); // an empty stored block, not final, brings the stream to a byte
        bits.alignToByte();
        bits.putBytes("\x00\x00\xff\xff", 4);
    } else {
        bits.alignToByte();
    }
    out.truncate(qsizetype(bits.position() - start));
    return out;
}
