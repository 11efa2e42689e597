# Cloud configuration, fixed at configure time. Without values the build points at the
# local storage emulator, so a fresh checkout works end to end on one machine.
set(KORVANE_SUPABASE_URL "http://127.0.0.1:54321" CACHE STRING "Base URL of the cloud project")
set(KORVANE_SUPABASE_ANON_KEY "" CACHE STRING "Anonymous key of the cloud project (empty: the emulator's demo key)")
set(KORVANE_PROBE_HOST "" CACHE STRING "Host name the reachability check resolves (empty: the host of the URL)")
