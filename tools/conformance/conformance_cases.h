#pragma once

#include "probe_session.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

// The requests the program makes of a project's Storage service, one case each, with the
// answers it relies on and, as details, how the real service answers besides. The same table
// is run by the test suite, against the storage emulator and against the real server (where
// every check must agree: the emulator answers as the real server does), and by the live
// check `korvane-conformance` against a shop's own project (where a relied-on answer that
// differs is what the installer must hear about).
namespace conformance {

struct Case {
    QString id;
    QString title;
    QCoro::Task<> (*run)(ProbeSession &session);
};

const std::vector<Case> &requestCases();

// Runs one case against the target. Never throws: what goes wrong is in the checks.
QCoro::Task<CaseResult> runCase(const Case &item, Target target);

struct Removal {
    QStringList left;      // still there: the key may not delete them
    QStringList unchecked; // no answer about them
};

// Tries to delete each object with the target's key, then asks whether it is still there.
QCoro::Task<Removal> removeObjects(Target target, QStringList names);

// Whether the project answers at all; the reason when it does not.
QCoro::Task<QString> unreachable(Target target);

// A fresh tag for a run's object names.
QString newRunTag();

} // namespace conformance
