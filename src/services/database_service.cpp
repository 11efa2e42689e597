/*
 * Gives every database operation a fixed answer without opening a file: both connection calls
 * yield false, the default path is empty, a table read throws and an extraction holds tables
 * without rows.
 */
#include "services/database_service.h"

#include "services/diagnostic_logger.h"
#include "services/korvane_error.h"
#include "services/settings_service.h"

// Placeholder: the SQLite implementation replaces this.
struct DatabaseService::Connection {};

DatabaseService::DatabaseService(SettingsService &settings, DiagnosticLogger &logger, QObject *parent)
    : QObject(parent), _settings(settings), _logger(logger)
{
}

DatabaseService::~DatabaseService() = default;

QCoro::Task<> DatabaseService::initialize()
{
    co_return;
}

QString DatabaseService::defaultDatabasePath()
{
    return {};
}

QCoro::Task<QString> DatabaseService::getDefaultDatabasePath()
{
    co_return defaultDatabasePath();
}

QCoro::Task<bool> DatabaseService::connectToDatabase(QString)
{
    co_return false;
}

QCoro::Task<bool> DatabaseService::testConnection()
{
    co_return false;
}

QCoro::Task<> DatabaseService::resetToDefault()
{
    co_return;
}

QCoro::Task<TableRows> DatabaseService::getTableData(QString)
{
    // The co_return below makes this a coroutine, so the exception is kept in the task and reaches
    // the caller at co_await, not at the call.
    throw KorvaneError(QStringLiteral("Database not connected"));
    co_return TableRows{};
}

QCoro::Task<TableData> DatabaseService::extractAllData()
{
    TableData data;
    for (const QString &name : TableData::tableNames())
        data.tables.emplace_back(name, QStringList{});
    co_return data;
}

void DatabaseService::setConnected(bool connected)
{
    // Repeating the current value emits nothing; a real change is stored before the signal, so
    // slots that call isConnected() see the new state.
    if (_isConnected == connected)
        return;
    _isConnected = connected;
    Q_EMIT isConnectedChanged();
}
