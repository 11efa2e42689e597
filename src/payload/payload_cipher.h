#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

// The encrypted envelope of a table file: {"iv":"<Base64>","data":"<Base64>"}, where data is
// AES-256-CTR over the PKCS#7-padded file (1 to 16 pad bytes), the 16-byte IV being the first
// counter block, incremented as one big-endian 128-bit number. The key is SHA-256 of the UTF-8
// bytes of the installation's encryption key, so the mobile app derives the same one.
// Pure functions and self-contained writers, safe to use from several threads at once.

// SHA-256 of the UTF-8 bytes of encryptionKey: 32 bytes.
QByteArray derivePayloadKey(const QString &encryptionKey);

// 16 bytes from the cryptographically secure generator. Throws KorvaneError when it fails.
QByteArray randomIv();

// Builds one envelope from a plaintext handed over in pieces of any size, handing the envelope's
// text on as it is produced, so neither is ever held whole.
// Draw a fresh iv for every file: one keystream must never cover two files under one key.
class EnvelopeWriter {
public:
    // Receives the envelope's text in order.
    using Sink = std::function<void(const char *data, std::size_t size)>;

    // Hands on the envelope's opening. key: 32 bytes, iv: 16 bytes (else KorvaneError).
    EnvelopeWriter(const QByteArray &key, const QByteArray &iv, Sink sink);
    ~EnvelopeWriter();
    EnvelopeWriter(const EnvelopeWriter &) = delete;
    EnvelopeWriter &operator=(const EnvelopeWriter &) = delete;

    void append(const char *data, std::size_t size);
    // Pads and encrypts the rest and hands on the envelope's end.
    void finish();

private:
    class Encoder;
    std::unique_ptr<Encoder> _encoder;
    Sink _sink;
    std::unique_ptr<unsigned char[]> _pending;
    std::size_t _pendingSize = 0;
};

// The compact envelope of plaintext, built in memory.
QByteArray encryptToEnvelope(QByteArrayView plaintext, const QByteArray &key, const QByteArray &iv);
