#pragma once

#include <QString>

// Why a file the user names for the program to write (an export's archive, a support bundle)
// must not be written, or nothing when it may. Whatever is there is replaced, so never the
// inventory database (or its journal), nothing inside the program's own folder (its log, its run
// history, its temporary files), nothing beside the settings (the store and whatever keeps the
// identifier with it), nothing but a regular file, and a regular file only when `force` is set.
// `database` may be empty.
struct OutputWords {
    QString database = QStringLiteral("the inventory database being exported");
    // What the user is to do instead, and how to replace a file that is there.
    QString chooseAnother = QStringLiteral("choose another --output");
    QString replace = QStringLiteral("pass --force to replace it");
};
QString outputTargetProblem(const QString &output, const QString &database, const QString &programFolder,
                            bool force, const OutputWords &words = {});
