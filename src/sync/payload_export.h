#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

class DatabaseService;

// The archive a sync would upload, made by the same pipeline in the same run folder (locked,
// then wiped, as a sync's is), and written to `outputPath` instead of the cloud; no statistics,
// no activity log. The archive is staged beside `outputPath` under a name of its own, made for it
// and never there before, and takes the output's name only once it is complete: a file that is
// there already is replaced only when `replace` is set, and nothing else is ever removed.
// Gives the archive's size; throws KorvaneError (RunFolder::Busy when another run holds the
// folder, OperationCancelled after a stop).
QCoro::Task<qint64> exportPayload(DatabaseService &database, QString programFolder, QString outputPath,
                                  std::optional<QString> encryptionKey, bool replace,
                                  std::stop_token stop = {});
