#pragma once

#include <QString>

// Build-time cloud configuration. The values are kept masked in the binary and unmasked
// on first read; none of them is ever written to a log, a record or an error text.
namespace Env {
QString supabaseUrl();
QString supabaseAnonKey();
// The host whose name the reachability check resolves: by default the host of supabaseUrl.
QString probeHost();
} // namespace Env
