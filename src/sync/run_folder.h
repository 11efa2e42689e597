#pragma once

#include "app/korvane_error.h"

#include <QString>

#include <memory>

class QLockFile;

// Where a sync or an export keeps its files while it runs: the program's temporary folder
// "<program folder>/temp", readable by its owner only, and the partial archive in it. The window
// and korvane-sync share the folder, so the lock file "temp.lock" beside it lets one run at a time
// fill it; a run that does not get the lock never starts. At the end of every run that held the
// lock, the folder is wiped: zeros over every file, then the folder goes.
class RunFolder {
public:
    // Another process of this program holds the lock right now.
    class Busy : public KorvaneError {
    public:
        Busy()
            : KorvaneError(
                  withMessage(
                      QStringLiteral(
                          "Another Korvane Cloud Sync process is synchronizing or exporting right now"))
                      .text())
        {
        }
    };

    explicit RunFolder(QString programFolder);
    // Releases the lock, if held.
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    // Takes the lock for this process, taking over one that no live process holds. Throws Busy
    // when another process holds it, and KorvaneError::withMessage(...) naming what is in the way
    // when it cannot be taken (a folder where the lock file goes, a folder that cannot be written).
    void lock();
    bool isLocked() const;

    // The temporary folder, made owner-only with any missing parents when it does not exist.
    // Throws KorvaneError when it cannot be made, or is a link to another place.
    QString folder() const;
    // The archive as it is being written, in the folder.
    QString partialArchive() const;
    // Gives the complete partial archive its name in the folder, replacing a file of that name;
    // gives its path. Throws fileSystemError(...).
    QString namePartialArchive(const QString &fileName) const;

    // Overwrites every file in the folder with zeros and removes the folder (see
    // secureDeleteDirectory); blocking, for any thread. Gives an empty text, or what went wrong.
    QString wipe() const;

    const QString &programFolder() const { return _programFolder; }

private:
    QString _programFolder;
    std::unique_ptr<QLockFile> _lock;
};
