# Cross-building for Windows x86-64 with mingw-w64 (the -posix thread
# variant, whose C++ library has std::thread and std::jthread).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQSE_WINDOWS_DEPS=BUILD/windows-deps ...
# QSE_WINDOWS_DEPS is the prefix that scripts/build-windows-deps.sh fills
# (OpenSSL, libxml2, libcurl, GoogleTest and the PKCS#11 header).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QSE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QSE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QSE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QSE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QSE_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QSE_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QSE_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${QSE_MINGW_TRIPLET})
if(QSE_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QSE_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${QSE_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine, so that ctest and the build's own
# steps can run them (scripts/wine-run.sh finds the DLLs of the prefix).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
