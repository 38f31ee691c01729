cmake_minimum_required(VERSION 3.25)
# The executable and its modules meet only through the module entry: the
# executable exports none of its own functions, and a module needs none of
# them and exports nothing of ours but qse_module_entry.
# The scan accessory speaks a plain C interface and exports its entry,
# qse_scan_accessory, and nothing else at all.
# Run: cmake -DNM=<nm> -DEXECUTABLE=<program> -DNET_MODULE=<so> -DXML_MODULE=<so> -DTASKS_MODULE=<so>
#      [-DUI_MODULE=<so>] [-DSCAN_MODULE=<so>] -P ModuleBoundaries.cmake
function(dynamic_symbols file which out)
  execute_process(COMMAND ${NM} -D -C ${which} ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

set(failures "")
dynamic_symbols(${EXECUTABLE} --defined-only exported)
foreach(line ${exported})
  if(line MATCHES "qse::|qse_")
    list(APPEND failures "${EXECUTABLE} exports: ${line}")
  endif()
endforeach()
# A module needs none of our symbols from outside and exports its entry;
# of the rest it exports, what matches "forbidden" is a failure.
function(check_module module entry forbidden)
  set(found ${failures})
  dynamic_symbols(${module} --undefined-only imported)
  foreach(line ${imported})
    if(line MATCHES "qse::|qse_")
      list(APPEND found "${module} needs from outside: ${line}")
    endif()
  endforeach()
  dynamic_symbols(${module} --defined-only exported)
  set(has_entry FALSE)
  foreach(line ${exported})
    if(line MATCHES " ${entry}$")
      set(has_entry TRUE)
    elseif(line MATCHES "${forbidden}")
      list(APPEND found "${module} exports: ${line}")
    endif()
  endforeach()
  if(NOT has_entry)
    list(APPEND found "${module} has no ${entry}")
  endif()
  set(failures ${found} PARENT_SCOPE)
endfunction()

foreach(module ${NET_MODULE} ${XML_MODULE} ${TASKS_MODULE} ${UI_MODULE})
  check_module(${module} qse_module_entry "qse::|qse_")
endforeach()
# The scan accessory exports nothing at all but its entry.
if(SCAN_MODULE)
  check_module(${SCAN_MODULE} qse_scan_accessory ".")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Module boundaries crossed:\n  ${text}")
endif()
message(STATUS "The executable and its modules meet only through the module entry")
