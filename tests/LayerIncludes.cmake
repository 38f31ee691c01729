cmake_minimum_required(VERSION 3.25)
# Checks every #include "folder/..." of the layer folders against their order:
#   platform, res <- common <- xml, pkcs11, keys; pkcs11 <- certs <- signing <- tasks <- host
#   signing <- tools (the terminal tools, beside host; of host only the entries,
#   host/main.cpp and host/TasksModule.cpp, dispatch to them)
#   (xml, pkcs11 and keys stand side by side on common; tasks and above reach all three.)
#   net, ui and scan: common and below.
# The include roots of the build catch most wrong includes already; this also
# catches one in a header that no file of its own layer includes, and an
# include that climbs out of its folder with "..".
# Run: cmake -DSOURCE_DIR=<source tree> -P LayerIncludes.cmake
set(below_platform platform)
set(below_res res)
set(below_common common res platform)
set(below_xml xml ${below_common})
set(below_pkcs11 pkcs11 ${below_common})
set(below_certs certs ${below_pkcs11})
set(below_signing signing ${below_certs})
set(below_keys keys ${below_common})
set(below_tasks tasks xml keys ${below_signing})
set(below_host host ${below_tasks})
set(below_tools tools ${below_signing})
# The files of host that may include the tools too.
set(entries host/main.cpp host/TasksModule.cpp)
set(below_net net ${below_common})
set(below_ui ui ${below_common})
set(below_scan scan ${below_common})
set(layers platform res common xml pkcs11 certs keys signing tasks host tools net ui scan)

set(failures "")
foreach(layer ${layers})
  # A scan of what is there, not a list of sources to build.
  file(GLOB files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.in")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      if(included MATCHES "\\.\\.")
        list(APPEND failures "${shown}: ${included} (climbs out of its folder)")
        continue()
      endif()
      if(NOT included MATCHES "/")
        list(APPEND failures "${shown}: ${included} (no folder)")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" folder "${included}")
      if(NOT folder IN_LIST layers AND NOT folder STREQUAL "tests")
        continue()  # not one of ours
      endif()
      set(allowed_folders ${below_${layer}})
      if(shown IN_LIST entries)
        list(APPEND allowed_folders tools)
      endif()
      if(NOT folder IN_LIST allowed_folders)
        list(JOIN allowed_folders ", " allowed)
        list(APPEND failures "${shown}: ${included} (${layer} may include only ${allowed})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
message(STATUS "Every include follows the layer order")
