#pragma once

#include "app/korvane_error.h"

#include <QString>

#include <functional>

// The text of the KorvaneError the action throws, or "<no error>" when it throws none.
inline QString errorText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KorvaneError &error) {
        return error.text();
    }
    return QStringLiteral("<no error>");
}
