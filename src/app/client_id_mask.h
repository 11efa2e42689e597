#pragma once

#include <QString>

// The client identifier is the whole secret of the uploaded data. Wherever a text names the
// cloud object ("korvane_data_" + identifier, in a path or a URL), only the identifier's first 4
// characters stay, then "…"; a resumable upload's id, the base64url of "Korvane/korvane_data_<id>/
// <uuid>", is shown decoded and masked the same way.
QString maskClientId(const QString &text);
