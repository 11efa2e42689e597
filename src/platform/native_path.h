#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

// A Qt path as the operating system spells it, for std::filesystem calls.
inline std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
