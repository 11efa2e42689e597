#include "app/output_target.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// The path with its folder's links resolved (the file itself need not exist).
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// Whether `path` (already resolved) is `folder` or inside it; `folder` need not exist yet.
bool isInside(const QString &path, const QString &folder)
{
    QString resolved = QFileInfo(folder).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return !resolved.isEmpty() && (path == resolved || path.startsWith(resolved + QLatin1Char('/')));
}

} // namespace

QString outputTargetProblem(const QString &output, const QString &database, const QString &programFolder,
                            bool force, const OutputWords &words)
{
    const QString target = resolvedPath(output);
    const QFileInfo existing(output);
    const QString databaseFile = QFileInfo(database).canonicalFilePath();
    if (!databaseFile.isEmpty()) {
        bool ofTheDatabase = existing.exists() && existing.canonicalFilePath() == databaseFile;
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            ofTheDatabase = ofTheDatabase || target == databaseFile + QLatin1String(suffix);
        if (ofTheDatabase)
            return QStringLiteral("%1 is %2; %3").arg(output, words.database, words.chooseAnother);
    }
    const QString inside = existing.exists() ? existing.canonicalFilePath() : target;
    // Not made yet, the folder still counts: the export makes it.
    if (isInside(inside, programFolder))
        return QStringLiteral("%1 is inside the program's own folder %2; %3")
            .arg(output, programFolder, words.chooseAnother);
    // Where the store is a file (not the Windows registry).
    const QFileInfo settingsFile(QSettings().fileName());
    if (settingsFile.isAbsolute() && isInside(inside, settingsFile.absolutePath()))
        return QStringLiteral("%1 is in the folder of the program's settings %2; %3")
            .arg(output, settingsFile.absolutePath(), words.chooseAnother);
    if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
        return QStringLiteral("%1 exists and is not a regular file; %2").arg(output, words.chooseAnother);
    if (existing.exists() && !force)
        return QStringLiteral("%1 already exists; %2").arg(output, words.replace);
    return {};
}
