# Installs BUILD_DIR under PREFIX, as `cmake --install --prefix` does, and compares the files
# with what a desktop installation holds: the two programs and their desktop files, and
# nothing else (no tests, benchmarks, emulator or tools).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()

set(expected
  bin/korvane-cloud-sync
  bin/korvane-sync
  share/applications/korvane-cloud-sync.desktop
  share/metainfo/example.korvane.CloudSync.metainfo.xml
  share/icons/hicolor/scalable/apps/korvane-cloud-sync.svg
  share/man/man1/korvane-cloud-sync.1.gz
  share/man/man1/korvane-sync.1.gz
  share/doc/korvane-cloud-sync/copyright
  share/doc/korvane-cloud-sync/changelog.gz)
foreach(size 16 22 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/korvane-cloud-sync.png)
endforeach()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${installed})
  message(FATAL_ERROR "installed files differ\n  missing: ${missing}\n  not expected: ${extra}")
endif()

# Each PNG is drawn at the size its folder names.
foreach(size 16 22 24 32 48 64 128 256 512)
  file(READ ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/korvane-cloud-sync.png header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 16 dimensions)
  string(SUBSTRING "${dimensions}" 0 8 width_hex)
  string(SUBSTRING "${dimensions}" 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${size}x${size} icon is ${width}x${height}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
message("installed as expected: ${installed}")
