# Run by CPack once it has staged the Windows build's files and before it
# packs them, for the .zip and for the .msi alike: signs both programs
# where a release asks for it (authenticode.cmake), so that both packages
# hold the same signed programs.
include(${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake)
foreach(program flashmorph.exe flashmorph-open.exe)
    file(GLOB_RECURSE staged ${CPACK_TEMPORARY_DIRECTORY}/${program})
    foreach(file IN LISTS staged)
        authenticode_sign(${file} ${program})
    endforeach()
endforeach()
