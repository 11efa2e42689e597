#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QString>

// SHA-256 of a file's bytes; empty when it cannot be read. Proves a file did not change.
inline QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}
