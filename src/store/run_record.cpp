/*
 * Translates triggers and results to the words used in the history and back. Both directions
 * search the same table, so a name that is written can also be read.
 */
#include "store/run_record.h"

#include <array>
#include <utility>

namespace {

// Changing a word here makes RunHistory::fromJson() skip runs stored with the old one.
const std::array<std::pair<RunRecord::Trigger, const char *>, 3> kTriggers{{
    {RunRecord::Trigger::Window, "window"},
    {RunRecord::Trigger::Automatic, "automatic"},
    {RunRecord::Trigger::CommandLine, "command line"},
}};

const std::array<std::pair<RunRecord::Result, const char *>, 4> kResults{{
    {RunRecord::Result::Succeeded, "succeeded"},
    {RunRecord::Result::Failed, "failed"},
    {RunRecord::Result::Stopped, "stopped"},
    {RunRecord::Result::Declined, "declined"},
}};

// A value without a table entry gives a null string.
template <typename Table, typename Value> QString nameIn(const Table &table, Value value)
{
    for (const auto &[each, name] : table)
        if (each == value)
            return QString::fromLatin1(name);
    return {};
}

// Value comes first so that callers name it alone and Table is deduced. The match is exact:
// "Window" does not find "window".
template <typename Value, typename Table>
std::optional<Value> valueIn(const Table &table, const QString &name)
{
    for (const auto &[each, text] : table)
        if (name == QLatin1String(text))
            return each;
    return std::nullopt;
}

} // namespace

QString RunRecord::triggerName(Trigger trigger)
{
    return nameIn(kTriggers, trigger);
}

std::optional<RunRecord::Trigger> RunRecord::triggerNamed(const QString &name)
{
    return valueIn<Trigger>(kTriggers, name);
}

QString RunRecord::resultName(Result result)
{
    return nameIn(kResults, result);
}

std::optional<RunRecord::Result> RunRecord::resultNamed(const QString &name)
{
    return valueIn<Result>(kResults, name);
}
