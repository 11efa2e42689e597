#include "sync/payload_export.h"

#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "database/database_service.h"
#include "payload/payload_pipeline.h"
#include "platform/file_io.h"
#include "platform/native_path.h"
#include "platform/off_thread.h"
#include "sync/run_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStorageInfo>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr qint64 kCopyBlock = qint64(1) << 20;

// A new file beside `outputPath`, under a name that nothing had: created here, so that removing
// it later removes nothing of anyone else's.
std::unique_ptr<QFile> createStaging(const QString &outputPath)
{
    for (int attempt = 0;; ++attempt) {
        const QString name = QStringLiteral("%1.%2.part")
                                 .arg(outputPath)
                                 .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(name);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file;
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            throw fileSystemError(QStringLiteral("Cannot open file"), name, file->errorString());
        if (attempt == 8)
            throw fileSystemError(QStringLiteral("Cannot open file"), name,
                                  QStringLiteral("the name is taken"));
    }
}

void renameOver(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    if (error)
        throw fileSystemError(QStringLiteral("Cannot rename file"), to,
                              QString::fromStdString(error.message()));
}

// Puts the finished archive at `outputPath`: first beside it in a staging file of its own, then
// renamed, so a failed export never leaves half a file under the name asked for. A move when both
// are on the same file system (nothing to copy, nothing left to wipe); a copy otherwise. The file
// gets the permissions of any new file of the user's, not the owner-only ones of the temporary
// folder.
void publishArchive(const QString &partial, const QString &outputPath, bool replace)
{
    const std::unique_ptr<QFile> target = createStaging(outputPath);
    const QString staging = target->fileName();
    const QFileDevice::Permissions permissions = target->permissions();
    auto dropStaging = qScopeGuard([&] {
        target->close();
        QFile::remove(staging);
    });
    if (QStorageInfo(QFileInfo(partial).absolutePath()).device() ==
        QStorageInfo(QFileInfo(staging).absolutePath()).device()) {
        target->close();
        // The staging file is this export's own: the archive may take its place.
        renameOver(partial, staging);
        QFile::setPermissions(staging, permissions);
    } else {
        QFile source(partial);
        if (!source.open(QIODevice::ReadOnly))
            throw fileSystemError(QStringLiteral("Cannot open file"), partial, source.errorString());
        const std::unique_ptr<char[]> buffer(new char[std::size_t(kCopyBlock)]);
        for (qint64 got = kCopyBlock; got == kCopyBlock;) {
            got = readFull(source, buffer.get(), kCopyBlock);
            writeAll(*target, buffer.get(), got);
        }
        // A full disk may only show when the last bytes leave Qt's buffer.
        if (!target->flush())
            throw fileSystemError(QStringLiteral("Cannot write to file"), staging, target->errorString());
        target->close();
    }
    if (replace) {
        // In one step: the output is never missing, and never half there.
        renameOver(staging, outputPath);
    } else if (!QFile::rename(staging, outputPath)) {
        // Something took the name since it was looked at: it stays as it is.
        throw fileSystemError(QStringLiteral("Cannot rename file"), outputPath,
                              QFileInfo::exists(outputPath) ? QStringLiteral("a file of that name appeared")
                                                            : QStringLiteral("cannot rename"));
    }
    dropStaging.dismiss();
}

} // namespace

QCoro::Task<qint64> exportPayload(DatabaseService &database, QString programFolder, QString outputPath,
                                  std::optional<QString> encryptionKey, bool replace, std::stop_token stop)
{
    const QString source = database.snapshotSource();
    RunFolder run(programFolder);
    run.lock();
    std::exception_ptr failure;
    qint64 size = 0;
    bool madeFolder = false;
    std::optional<PayloadPipeline> pipeline;
    try {
        PayloadPipeline::Options options;
        options.databasePath = source;
        options.workDirectory = run.folder();
        madeFolder = true;
        options.archivePath = run.partialArchive();
        options.encryptionKey = std::move(encryptionKey);
        options.stop = std::move(stop);
        pipeline.emplace(std::move(options));
        pipeline->start();
        size = co_await pipeline->archived();
        auto publish = [partial = run.partialArchive(), outputPath, replace] {
            publishArchive(partial, outputPath, replace);
        };
        co_await runOffThread(std::move(publish));
    } catch (...) {
        failure = std::current_exception();
    }
    if (pipeline)
        co_await pipeline->settled();
    if (madeFolder) {
        // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
        auto wipe = [&run] { return run.wipe(); };
        const QString problem = co_await runOffThread(std::move(wipe));
        if (!problem.isEmpty())
            qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << problem;
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return size;
}
