#pragma once

#include <QString>

// The client identifier is the whole secret of the uploaded data, and it travels inside object
// names ("korvane_data_<id>") and resumable upload ids (base64url of "Korvane/korvane_data_<id>/
// <uuid>"), which requests, answers and errors repeat. Every text the program writes (activity
// log, diagnostics, the command line's output) goes through this: each such name shows
// "korvane_data_" and at most the identifier's first 4 characters (never more than half of it)
// followed by "…"; an encoded one is cut the same way and re-encoded. Masked text stays as it is.
QString maskClientIdentifiers(const QString &text);

// The identifier itself as such texts show it: at most its first 4 characters (never more than half
// of it), then "…".
QString maskedClientId(const QString &id);

// What the text sinks write: identifiers masked, control characters made visible.
QString writtenText(const QString &text);
