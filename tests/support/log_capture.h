#pragma once

#include "services/diagnostic_logger.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

// Records what a logger admits while it lives. Thread-safe, since workers may report too.
class LogCapture {
public:
    using Record = QPair<DiagnosticLogger::Level, QString>;

    explicit LogCapture(DiagnosticLogger &logger) : _logger(logger)
    {
        _logger.setCapture([this](DiagnosticLogger::Level level, const QString &text) {
            QMutexLocker lock(&_mutex);
            _records.append({level, text});
        });
    }
    ~LogCapture() { _logger.setCapture({}); }

    QList<Record> records() const
    {
        QMutexLocker lock(&_mutex);
        return _records;
    }
    void clear()
    {
        QMutexLocker lock(&_mutex);
        _records.clear();
    }
    // Records of this level whose text starts with the prefix.
    int count(DiagnosticLogger::Level level, const QString &prefix = {}) const
    {
        int n = 0;
        for (const Record &record : records())
            if (record.first == level && record.second.startsWith(prefix))
                ++n;
        return n;
    }
    bool contains(const QString &prefix) const
    {
        for (const Record &record : records())
            if (record.second.startsWith(prefix))
                return true;
        return false;
    }

private:
    DiagnosticLogger &_logger;
    mutable QMutex _mutex;
    QList<Record> _records;
};
