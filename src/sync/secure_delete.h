#pragma once

#include <QString>

// Wiping what a run wrote: the bytes of a file are overwritten with zeros where they lie before
// its name goes. A file that also has another name (a hard link made from elsewhere) shares its
// bytes with that name, which is not the run's to destroy: such a file is only unlinked.

// Overwrites every regular file below dir (recursively) with zeros of its full length, then
// removes dir with everything in it. Symbolic links are removed, never followed, so nothing
// outside dir is touched. Stops at the first failure, leaving what was not reached as it is.
// Returns an empty text on success (also when dir does not exist), else the error's text.
// Never throws.
QString secureDeleteDirectory(const QString &dir);

// Overwrites the file's bytes with zeros where they lie, keeping its length, whatever names it
// has. Throws fileSystemError(...) when the file cannot be opened or written.
void overwriteFileWithZeros(const QString &path);

// Zeros over the file's bytes (unless it has other names), then removes the name. Throws
// fileSystemError(...).
void wipeFile(const QString &path);
