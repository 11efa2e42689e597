/*
 * Turns plaintext into a JSON envelope holding a Base64 IV and Base64 ciphertext. Both encrypting
 * functions go through encryptAndEncode, which pads, encrypts and encodes chunk by chunk and hands
 * the text to a sink: a byte array in one case, an open file in the other. Callers obtain the key
 * from derivePayloadKey and a new IV from randomIv first. The cipher context lives for a single
 * call, so calls share no state of their own.
 */
#include "services/payload_cipher.h"

#include "services/korvane_error.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kKeySize = 32;
constexpr int kIvSize = 16;
// A multiple of both the AES block (16) and the Base64 group (3), so chunks encode without padding.
constexpr qsizetype kChunk = 3 * 16 * 4096;

// Takes the oldest entry off the calling thread's OpenSSL error queue, so it must run on the
// thread where the call failed. With an empty queue the reason stays blank and only the function
// name is reported.
QString openSslError(const char *what)
{
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLatin1(reason));
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Encrypts the padded plaintext chunk by chunk and hands each chunk's Base64 text to sink.
template <typename Sink>
void encryptAndEncode(QByteArrayView plaintext, const QByteArray &key, const QByteArray &iv, Sink &&sink)
{
    if (key.size() != kKeySize)
        throw KorvaneError(QStringLiteral("Invalid key length: %1 bytes").arg(key.size()));
    if (iv.size() != kIvSize)
        throw KorvaneError(QStringLiteral("Invalid IV length: %1 bytes").arg(iv.size()));

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr,
                                       reinterpret_cast<const unsigned char *>(key.constData()),
                                       reinterpret_cast<const unsigned char *>(iv.constData())) != 1)
        throw KorvaneError(openSslError("EVP_EncryptInit_ex"));

    // The largest chunk is a final one of kChunk bytes plus a full pad block: 196608 + 16 = 196624
    // bytes, which encode to 262168 characters. The extra byte in the text buffer takes the NUL
    // that EVP_EncodeBlock appends.
    std::unique_ptr<unsigned char[]> cipher(new unsigned char[kChunk + 16]);
    std::unique_ptr<unsigned char[]> text(new unsigned char[(kChunk + 16 + 2) / 3 * 4 + 1]);
    const auto encryptChunk = [&](const unsigned char *in, int size) {
        int produced = 0;
        // CTR mode gives one output byte per input byte and holds nothing back, so no final call
        // is needed. The context carries the counter from chunk to chunk, so chunks must be passed
        // in order.
        if (EVP_EncryptUpdate(context.get(), cipher.get(), &produced, in, size) != 1 || produced != size)
            throw KorvaneError(openSslError("EVP_EncryptUpdate"));
        const int encoded = EVP_EncodeBlock(text.get(), cipher.get(), size);
        sink(reinterpret_cast<const char *>(text.get()), qsizetype(encoded));
    };

    const auto *in = reinterpret_cast<const unsigned char *>(plaintext.data());
    qsizetype left = plaintext.size();
    // Whole chunks while more than one chunk remains, so the last one always holds the padding.
    while (left > kChunk) {
        encryptChunk(in, int(kChunk));
        in += kChunk;
        left -= kChunk;
    }
    // There is always a pad, so a reader can strip it without ambiguity: 20 bytes left get 12, 32
    // get 16 and an empty input gets 16.
    const int pad = 16 - int(left % 16);
    std::unique_ptr<unsigned char[]> last(new unsigned char[std::size_t(left + pad)]);
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (left > 0)
        std::memcpy(last.get(), in, std::size_t(left));
    std::memset(last.get() + left, pad, std::size_t(pad));
    encryptChunk(last.get(), int(left + pad));
}

QByteArray base64(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding);
}

qsizetype envelopeSize(qsizetype plaintextSize)
{
    // Rounds up to the next block and adds a whole one when already aligned: 5 becomes 16, 16
    // becomes 32. The 24 is the Base64 length of a 16-byte IV. The result serves only to reserve
    // capacity.
    const qsizetype padded = plaintextSize + 16 - plaintextSize % 16;
    return qsizetype(sizeof(R"({"iv":"")") - 1) + 24 + qsizetype(sizeof(R"(","data":")") - 1) +
           (padded + 2) / 3 * 4 + 2;
}

void writeAll(QFile &file, const QString &path, const char *data, qsizetype size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // Zero counts as a failure too; otherwise a device that accepts nothing would keep the
        // loop running forever.
        if (written <= 0)
            throw fileSystemError(QStringLiteral("Cannot write to file"), path, file.errorString());
        data += written;
        size -= qsizetype(written);
    }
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

QByteArray encryptToEnvelope(QByteArrayView plaintext, const QByteArray &key, const QByteArray &iv)
{
    QByteArray envelope;
    envelope.reserve(envelopeSize(plaintext.size()));
    envelope.append(R"({"iv":")");
    envelope.append(base64(iv));
    envelope.append(R"(","data":")");
    encryptAndEncode(plaintext, key, iv,
                     [&](const char *text, qsizetype size) { envelope.append(text, size); });
    envelope.append(R"("})");
    return envelope;
}

void encryptFileInPlace(const QString &path, const QByteArray &key, const QByteArray &iv)
{
    QByteArray plaintext;
    {
        // The inner scope closes the reading handle before the same path is opened again for
        // writing.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw fileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
        plaintext = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw fileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
    }
    // Key and IV are checked before the file is truncated.
    if (key.size() != kKeySize || iv.size() != kIvSize)
        throw KorvaneError(QStringLiteral("Invalid key or IV length"));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    const QByteArray head = R"({"iv":")" + base64(iv) + R"(","data":")";
    writeAll(file, path, head.constData(), head.size());
    encryptAndEncode(plaintext, key, iv,
                     [&](const char *text, qsizetype size) { writeAll(file, path, text, size); });
    writeAll(file, path, R"("})", 2);
    // QFile buffers writes, so an error may show up only here; close() returns no result to check.
    if (!file.flush())
        throw fileSystemError(QStringLiteral("Cannot write to file"), path, file.errorString());
    file.close();
}
