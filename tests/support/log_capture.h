/*
 * Installs a callback in Diagnostics for the object's lifetime and keeps what it receives in one
 * mutex-guarded list, which tests read whole or query by text prefix.
 */
#pragma once

#include "app/diagnostics.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

// Records every diagnostic record written while it lives, from any thread.
class LogCapture {
public:
    using Record = QPair<QtMsgType, QString>;

    LogCapture()
    {
        Diagnostics::setCapture([this](QtMsgType type, const QString &text) {
            QMutexLocker lock(&_mutex);
            _records.append({type, text});
        });
    }
    ~LogCapture() { Diagnostics::setCapture({}); }
    // The callback holds this object's address; a copy would receive nothing, yet its destructor
    // would still reset the capture.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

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
    // Records of this level (QtInfoMsg, QtWarningMsg, QtCriticalMsg) whose text starts with the prefix.
    int count(QtMsgType type, const QString &prefix = {}) const
    {
        int n = 0;
        // Walks a snapshot; records() locks the non-recursive mutex itself, so holding it here
        // would deadlock.
        for (const Record &record : records())
            if (record.first == type && record.second.startsWith(prefix))
                ++n;
        return n;
    }
    // Matches at any level; an empty prefix matches any record.
    bool contains(const QString &prefix) const
    {
        for (const Record &record : records())
            if (record.second.startsWith(prefix))
                return true;
        return false;
    }

private:
    mutable QMutex _mutex;
    QList<Record> _records;
};
