# flashmorph.exe's and flashmorph-open.exe's resources: an application manifest (long paths, the
# Windows versions it was made for, no elevation), version information,
# both made from the project's version and the licence's copyright line,
# and the icon, drawn from the project's mark (cmake/icon.cmake), which the
# installer shows too.
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/cmake/icon.cmake)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE flashmorph_copyright REGEX "^Copyright " LIMIT_COUNT 1)
set(flashmorph_file_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," flashmorph_version_commas ${flashmorph_file_version})
set(flashmorph_manifest ${CMAKE_CURRENT_BINARY_DIR}/flashmorph.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/flashmorph.manifest.in
    ${flashmorph_manifest} @ONLY)
# Each program's own names in its version information; one manifest, one
# icon for both.
foreach(program flashmorph flashmorph-open)
    set(flashmorph_program ${program})
    if(program STREQUAL "flashmorph-open")
        set(flashmorph_program_description
            "Converts the TI-83 Plus Flash applications it is given to TI-73 ones, for file managers")
    else()
        set(flashmorph_program_description "${PROJECT_DESCRIPTION}")
    endif()
    set(resources ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/flashmorph.rc.in ${resources} @ONLY)
    target_sources(${program} PRIVATE ${resources})
    set_source_files_properties(${resources} PROPERTIES
        OBJECT_DEPENDS "${flashmorph_manifest};${flashmorph_icon}")
    add_dependencies(${program} flashmorph_icon)
endforeach()
# The installer shows it in Apps & features.
set(CPACK_FLASHMORPH_ICON ${flashmorph_icon})
