# CPack post-build step: repairs the -dbgsym package before CPack copies it
# out of its staging folder.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.ddeb$")
    execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/fix-dbgsym.sh" "${package}" "${CPACK_PACKAGE_NAME}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot repair ${package}")
    endif()
  endif()
endforeach()
