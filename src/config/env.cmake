# Cloud configuration, fixed at configure time. Without values the build points at the
# local storage emulator, so a fresh checkout works end to end on one machine.
include(${CMAKE_CURRENT_LIST_DIR}/emulator_defaults.cmake)

set(KORVANE_SUPABASE_URL "${KORVANE_EMULATOR_URL}" CACHE STRING "Base URL of the cloud project")
set(KORVANE_SUPABASE_ANON_KEY "" CACHE STRING "Anonymous key of the cloud project (empty: the emulator's demo key)")
set(KORVANE_PROBE_HOST "" CACHE STRING "Host name the reachability check resolves (empty: the host of the URL)")

set(_korvane_url "${KORVANE_SUPABASE_URL}")
if(_korvane_url STREQUAL "")
  set(_korvane_url "${KORVANE_EMULATOR_URL}")
endif()
set(_korvane_key "${KORVANE_SUPABASE_ANON_KEY}")
if(_korvane_key STREQUAL "")
  if(NOT _korvane_url STREQUAL KORVANE_EMULATOR_URL)
    # The demo key only opens the emulator; a real project would refuse every request.
    message(FATAL_ERROR "KORVANE_SUPABASE_URL is set: set KORVANE_SUPABASE_ANON_KEY too")
  endif()
  set(_korvane_key "${KORVANE_EMULATOR_ANON_KEY}")
endif()

# The values go into the binary XOR-ed with a random pad, so that neither the key nor the
# URL can be read from the file with `strings`. The pad is drawn once per build folder and
# kept in the cache, so that reconfiguring does not rebuild needlessly.
string(HEX "${_korvane_url}" _korvane_url_hex)
string(HEX "${_korvane_key}" _korvane_key_hex)
string(HEX "${KORVANE_PROBE_HOST}" _korvane_probe_hex)
string(LENGTH "${_korvane_url_hex}${_korvane_key_hex}${_korvane_probe_hex}" _korvane_needed)
string(LENGTH "${KORVANE_ENV_PAD}" _korvane_pad_length)
if(_korvane_pad_length LESS _korvane_needed)
  if(_korvane_needed LESS 1024)
    set(_korvane_needed 1024)
  endif()
  string(RANDOM LENGTH ${_korvane_needed} ALPHABET "0123456789abcdef" _korvane_pad)
  set(KORVANE_ENV_PAD "${_korvane_pad}" CACHE INTERNAL "Mask of the cloud configuration")
endif()

# Writes "<name>Masked" and "<name>Pad" byte arrays and "<name>Length" for one value,
# using the pad from the given hex offset. A filler byte keeps empty arrays legal.
function(_korvane_masked_arrays out name hex offset)
  string(LENGTH "${hex}" hex_length)
  math(EXPR count "${hex_length} / 2")
  set(masked "")
  set(pad "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      math(EXPR at "${i} * 2")
      math(EXPR pad_at "${offset} + ${i} * 2")
      string(SUBSTRING "${hex}" ${at} 2 value_byte)
      string(SUBSTRING "${KORVANE_ENV_PAD}" ${pad_at} 2 pad_byte)
      math(EXPR mixed "0x${value_byte} ^ 0x${pad_byte}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND masked "${mixed}, ")
      string(APPEND pad "0x${pad_byte}, ")
    endforeach()
  endif()
  set(${out} "${${out}}extern const unsigned char ${name}Masked[] = {${masked}0};
extern const unsigned char ${name}Pad[] = {${pad}0};
extern const std::size_t ${name}Length = ${count};
" PARENT_SCOPE)
endfunction()

set(_korvane_env_source "// Generated at configure time from the cloud configuration; do not edit.
#include <cstddef>

namespace Env::detail {
")
string(LENGTH "${_korvane_url_hex}" _korvane_key_offset)
string(LENGTH "${_korvane_url_hex}${_korvane_key_hex}" _korvane_probe_offset)
_korvane_masked_arrays(_korvane_env_source kUrl "${_korvane_url_hex}" 0)
_korvane_masked_arrays(_korvane_env_source kAnonKey "${_korvane_key_hex}" ${_korvane_key_offset})
_korvane_masked_arrays(_korvane_env_source kProbeHost "${_korvane_probe_hex}" ${_korvane_probe_offset})
string(APPEND _korvane_env_source "} // namespace Env::detail
")

set(_korvane_env_file ${CMAKE_CURRENT_BINARY_DIR}/config/env_values.cpp)
file(WRITE ${_korvane_env_file}.new "${_korvane_env_source}")
configure_file(${_korvane_env_file}.new ${_korvane_env_file} COPYONLY)
file(REMOVE ${_korvane_env_file}.new)
target_sources(korvane_core PRIVATE ${_korvane_env_file})

# Digests of the values, so the tests can check the unmasking without holding the values.
string(SHA256 _korvane_url_digest "${_korvane_url}")
string(SHA256 _korvane_key_digest "${_korvane_key}")
set_property(GLOBAL PROPERTY KORVANE_ENV_URL_SHA256 ${_korvane_url_digest})
set_property(GLOBAL PROPERTY KORVANE_ENV_KEY_SHA256 ${_korvane_key_digest})
