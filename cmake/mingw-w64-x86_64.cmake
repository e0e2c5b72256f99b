# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64); the test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The POSIX-threads flavour: GoogleTest needs std::mutex, which the
# win32-threads flavour lacks. The program itself starts no threads.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run in a wine prefix of the build's own.
find_program(FLASHMORPH_WINE NAMES wine64 wine REQUIRED)
set(FLASHMORPH_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(FLASHMORPH_RUN_UNDER_WINE ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${FLASHMORPH_RUN_UNDER_WINE} ${FLASHMORPH_WINE_PREFIX} ${FLASHMORPH_WINE})
