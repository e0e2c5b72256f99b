# Builds the web page with Debian's Emscripten (package emscripten): its own
# toolchain file, plus what this Emscripten needs to run here.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Emscripten's link step runs JavaScript tools (acorn among them) under
# Node.js, which finds Debian's packaged modules only through NODE_PATH.
set(FLASHMORPH_NODE_PATH /usr/share/nodejs CACHE PATH
    "Where Node.js finds the JavaScript modules that Emscripten's link step uses")
set(CMAKE_CXX_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env NODE_PATH=${FLASHMORPH_NODE_PATH})
