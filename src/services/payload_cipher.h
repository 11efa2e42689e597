#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The encrypted envelope of a table file: {"iv":"<Base64>","data":"<Base64>"}, where data is
// AES-256-CTR over the PKCS#7-padded file (1 to 16 pad bytes), the 16-byte IV being the first
// counter block, incremented as one big-endian 128-bit number. The key is SHA-256 of the UTF-8
// bytes of the installation's encryption key, so the mobile app derives the same one.
// Pure functions, safe to call from several threads at once.

// SHA-256 of the UTF-8 bytes of encryptionKey: 32 bytes.
QByteArray derivePayloadKey(const QString &encryptionKey);

// 16 bytes from the cryptographically secure generator. Throws KorvaneError when it fails.
QByteArray randomIv();

// The compact envelope of plaintext. key: 32 bytes, iv: 16 bytes (else KorvaneError).
QByteArray encryptToEnvelope(QByteArrayView plaintext, const QByteArray &key, const QByteArray &iv);

// Replaces the file's content by its envelope: the file is read and the envelope written in
// chunks (a sibling temporary file then takes the file's name), so memory use stays small.
// Throws fileSystemError(...) on I/O failures, leaving the file as it was.
// Draw a fresh iv for every file: one keystream must never cover two files under one key.
void encryptFileInPlace(const QString &path, const QByteArray &key, const QByteArray &iv);
