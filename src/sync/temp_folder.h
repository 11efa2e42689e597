#pragma once

#include <QString>

#include <memory>

class QLockFile;

// The program's temporary folder, "<program folder>/temp", where a sync or an export keeps its
// files while it runs. Another process of this program (the window or the command line) may use
// the same folder, so a lock file beside it lets one fill it at a time.

// Creates the folder, readable by its owner only, with any missing parents; gives its path.
// Throws fileSystemError(...) when it cannot be created.
QString ensureTempFolder(const QString &programFolder);

// Takes the lock for this process. Throws KorvaneError::withMessage(...) when another process
// holds it or it cannot be taken.
std::unique_ptr<QLockFile> lockTempFolder(const QString &programFolder);
