/*
 * Turns plaintext into the JSON text of an encrypted envelope, AES-256-CTR and then Base64, handed
 * to a sink chunk by chunk. append() gathers bytes in _pending until a chunk is full, the Encoder
 * encrypts and encodes it, and finish() does the same for the padded rest and closes the JSON. The
 * cipher context carries the counter from one chunk to the next, so the pieces must come in file
 * order and finish() must be called once, last. encryptToEnvelope() runs the same writer over a
 * plaintext held in memory.
 */
#include "payload/payload_cipher.h"

#include "app/korvane_error.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr int kKeySize = 32;
constexpr int kIvSize = 16;
// A multiple of both the AES block (16) and the Base64 group (3), so chunks encode without padding.
constexpr qsizetype kChunk = 3 * 16 * 4096;

QString openSslError(const char *what)
{
    // Takes the oldest entry off this thread's OpenSSL error queue. The queue can be empty, and
    // the reason then stays blank.
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLatin1(reason));
}

// Standard Base64 with padding. Two output characters per table lookup (12 bits), several times
// faster than EVP_EncodeBlock, which would otherwise dominate the step.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Entry n holds the two Base64 characters of the 12-bit value n.
struct CharPairs {
    char pairs[4096][2];
};
constexpr CharPairs makeCharPairs()
{
    CharPairs table{};
    for (int i = 0; i < 4096; ++i) {
        table.pairs[i][0] = kAlphabet[i >> 6];
        table.pairs[i][1] = kAlphabet[i & 63];
    }
    return table;
}
constexpr CharPairs kCharPairs = makeCharPairs();

// Returns the number of characters written, with no terminating null. out needs room for (size +
// 2) / 3 * 4 of them.
std::size_t encodeBase64(const unsigned char *in, std::size_t size, char *out)
{
    char *const start = out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // The bytes 4D 61 6E make the group 0x4D616E: the upper 12 bits, 0x4D6, look up "TW" and
        // the lower 12, 0x16E, "Fu".
        const std::uint32_t group = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, kCharPairs.pairs[group >> 12], 2);
        std::memcpy(out + 2, kCharPairs.pairs[group & 0xFFF], 2);
        out += 4;
    }
    // Within an envelope only the last piece can leave a remainder, as kChunk is divisible by 3. A
    // lone 4D becomes "TQ==".
    if (size - i == 1) {
        const std::uint32_t group = std::uint32_t(in[i]) << 16;
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (size - i == 2) {
        const std::uint32_t group = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8;
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = '=';
    }
    return std::size_t(out - start);
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

} // namespace

// AES-256-CTR over the plaintext fed in pieces, then the PKCS#7 tail, each piece's ciphertext
// handed on as Base64 text. Pieces before the tail are multiples of kChunk bytes, so the Base64
// groups and the AES blocks stay aligned across them.
class EnvelopeWriter::Encoder {
public:
    Encoder(const QByteArray &key, const QByteArray &iv)
        : _context(EVP_CIPHER_CTX_new()), _cipher(new unsigned char[kChunk + 16]),
          _text(new char[(kChunk + 16 + 2) / 3 * 4])
    {
        // OpenSSL gets bare pointers and reads 32 and 16 bytes through them, so the lengths must
        // be checked before the call.
        if (key.size() != kKeySize)
            throw KorvaneError(QStringLiteral("Invalid key length: %1 bytes").arg(key.size()));
        if (iv.size() != kIvSize)
            throw KorvaneError(QStringLiteral("Invalid IV length: %1 bytes").arg(iv.size()));
        if (!_context || EVP_EncryptInit_ex(_context.get(), EVP_aes_256_ctr(), nullptr,
                                            reinterpret_cast<const unsigned char *>(key.constData()),
                                            reinterpret_cast<const unsigned char *>(iv.constData())) != 1)
            throw KorvaneError(openSslError("EVP_EncryptInit_ex"));
    }

    // One whole chunk of plaintext.
    template <typename Sink> void chunk(const unsigned char *in, Sink &&sink) { encrypt(in, kChunk, sink); }

    // The last piece (0 to kChunk bytes) and its padding.
    template <typename Sink> void finish(const unsigned char *in, qsizetype size, Sink &&sink)
    {
        // At least one byte is added, and each holds the pad length: 5 bytes get 11 bytes of value
        // 11, and 32 bytes get 16 more of value 16.
        const qsizetype pad = 16 - size % 16;
        std::unique_ptr<unsigned char[]> last(new unsigned char[std::size_t(size + pad)]);
        if (size > 0)
            std::memcpy(last.get(), in, std::size_t(size));
        std::memset(last.get() + size, int(pad), std::size_t(pad));
        encrypt(last.get(), size + pad, sink);
    }

private:
    template <typename Sink> void encrypt(const unsigned char *in, qsizetype size, Sink &sink)
    {
        int produced = 0;
        // CTR is a stream mode: the output is as long as the input, and the context keeps its
        // counter position for the next piece. size is at most kChunk + 16, which fits both the
        // buffers and an int.
        if (EVP_EncryptUpdate(_context.get(), _cipher.get(), &produced, in, int(size)) != 1 ||
            produced != size)
            throw KorvaneError(openSslError("EVP_EncryptUpdate"));
        // The next piece overwrites _text, so the sink has to use or copy the characters before it
        // returns.
        sink(_text.get(), qsizetype(encodeBase64(_cipher.get(), std::size_t(size), _text.get())));
    }

    CipherContext _context;
    std::unique_ptr<unsigned char[]> _cipher;
    std::unique_ptr<char[]> _text;
};

namespace {

QByteArray envelopeHead(const QByteArray &iv)
{
    return R"({"iv":")" + iv.toBase64(QByteArray::Base64Encoding) + R"(","data":")";
}

qsizetype envelopeSize(qsizetype plaintextSize)
{
    const qsizetype padded = plaintextSize + 16 - plaintextSize % 16;
    return qsizetype(sizeof(R"({"iv":"")") - 1) + 24 + qsizetype(sizeof(R"(","data":")") - 1) +
           (padded + 2) / 3 * 4 + 2;
}

} // namespace

QByteArray derivePayloadKey(const QString &encryptionKey)
{
    const QByteArray bytes = encryptionKey.toUtf8();
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()),
                   reinterpret_cast<unsigned char *>(digest.data()), &size, EVP_sha256(), nullptr) != 1 ||
        size != 32)
        throw KorvaneError(openSslError("EVP_Digest"));
    return digest;
}

QByteArray randomIv()
{
    QByteArray iv(kIvSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kIvSize) != 1)
        throw KorvaneError(openSslError("RAND_bytes"));
    return iv;
}

// The Encoder comes first and throws on a bad key or IV, so the sink sees nothing of a refused
// envelope. The opening is sent before the constructor returns, so whatever the sink writes to
// must be ready by then.
EnvelopeWriter::EnvelopeWriter(const QByteArray &key, const QByteArray &iv, Sink sink)
    : _encoder(std::make_unique<Encoder>(key, iv)), _sink(std::move(sink)),
      _pending(new unsigned char[std::size_t(kChunk)])
{
    const QByteArray head = envelopeHead(iv);
    _sink(head.constData(), std::size_t(head.size()));
}

EnvelopeWriter::~EnvelopeWriter() = default;

void EnvelopeWriter::append(const char *data, std::size_t size)
{
    const auto sink = [this](const char *text, qsizetype length) { _sink(text, std::size_t(length)); };
    if (size == 0) // memcpy needs valid pointers even for no bytes, and an empty view may have none
        return;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    if (_pendingSize > 0) {
        // With 100 bytes pending and 200000 arriving, 196508 fill the chunk, which is encrypted,
        // and the remaining 3492 become the new pending bytes.
        const std::size_t part = std::min(size, std::size_t(kChunk) - _pendingSize);
        std::memcpy(_pending.get() + _pendingSize, in, part);
        _pendingSize += part;
        in += part;
        size -= part;
        if (_pendingSize < std::size_t(kChunk))
            return;
        _encoder->chunk(_pending.get(), sink);
        _pendingSize = 0;
    }
    // Whole chunks straight from the caller's bytes; the padding needs the last one kept back.
    for (; size > std::size_t(kChunk); size -= std::size_t(kChunk), in += kChunk)
        _encoder->chunk(in, sink);
    // At most kChunk bytes are left, which is what _pending holds. When none are left and nothing
    // more comes, finish() encrypts a block of pure padding.
    std::memcpy(_pending.get(), in, size);
    _pendingSize = size;
}

void EnvelopeWriter::finish()
{
    const auto sink = [this](const char *text, qsizetype length) { _sink(text, std::size_t(length)); };
    _encoder->finish(_pending.get(), qsizetype(_pendingSize), sink);
    _pendingSize = 0;
    _sink(R"("})", 2);
}

QByteArray encryptToEnvelope(QByteArrayView plaintext, const QByteArray &key, const QByteArray &iv)
{
    QByteArray envelope;
    envelope.reserve(envelopeSize(plaintext.size()));
    // The lambda is already called while the writer is being constructed, so envelope has to exist
    // before it.
    EnvelopeWriter writer(
        key, iv, [&envelope](const char *text, std::size_t size) { envelope.append(text, qsizetype(size)); });
    writer.append(plaintext.data(), std::size_t(plaintext.size()));
    writer.finish();
    return envelope;
}
