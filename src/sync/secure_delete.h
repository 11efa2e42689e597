#pragma once

#include <QString>

// Overwrites every regular file below dir (recursively) with zeros of its full length, then
// removes dir with everything in it. Symbolic links are removed, never followed, so nothing
// outside dir is touched. Stops at the first failure, leaving what was not reached as it is.
// Returns an empty text on success (also when dir does not exist), else the error's text.
// Never throws.
QString secureDeleteDirectory(const QString &dir);

// Overwrites the file's bytes with zeros where they lie, keeping its length.
// Throws fileSystemError(...) when the file cannot be opened or written.
void overwriteFileWithZeros(const QString &path);
