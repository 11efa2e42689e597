#pragma once

#include <QFile>
#include <QString>

// The files that hold the client identifier (the settings store, its copy) or tell what was
// synchronized and where (the activity log) are for the user alone. On Unix that is the mode:
// 0700 for their folders and 0600 for the files, also for ones an earlier version made with
// wider modes. (On Windows the user's profile folders and registry hive are closed to other
// users already; nothing is changed there.)

// Creates the folder (its missing parents with the usual modes) owner-only, or takes group and
// other access away from an existing one. A folder of another user, or a shared one (sticky, as
// /tmp), is left as it is. False, with the reason, when the folder cannot be made.
bool ensureOwnerOnlyFolder(const QString &path, QString *error = nullptr);

// Takes group and other access away from an existing regular file of this user.
void restrictFileToOwner(const QString &path);

// What is at `path` when it is there and is not a regular file ("… is a FIFO, not a regular
// file"); empty for a regular file and for nothing at all. Links are followed.
QString notRegularFile(const QString &path);

// Opens a regular file, never anything else in its place: a FIFO, a device or a folder there
// is refused at once, without waiting for a writer or reader to appear. `mode` is ReadOnly or
// WriteOnly | Append; a file that does not exist is created owner-only when writing. False,
// with the reason in *error (what is in the way, or the system's message).
bool openRegularFile(QFile &file, QIODevice::OpenMode mode, QString *error);
