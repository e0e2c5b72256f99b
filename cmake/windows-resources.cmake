# flashmorph.exe's resources: an application manifest (long paths, the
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
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/flashmorph.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/flashmorph.rc @ONLY)
target_sources(flashmorph PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/flashmorph.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/flashmorph.rc PROPERTIES
    OBJECT_DEPENDS "${flashmorph_manifest};${flashmorph_icon}")
add_dependencies(flashmorph flashmorph_icon)
# The installer shows it in Apps & features.
set(CPACK_FLASHMORPH_ICON ${flashmorph_icon})
