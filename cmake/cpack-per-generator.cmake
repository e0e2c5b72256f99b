# Read by CPack for each package it makes. The .deb leaves out the licence
# file: Debian wants the licence in /usr/share/doc/flashmorph/copyright,
# which every Linux package carries, and no second copy beside it. Its zsh
# completion goes to vendor-completions, where Debian's zsh looks.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL program zsh_debian)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()

# Packages carry the time of the commit they were built from, unless the
# builder says otherwise, rather than the time they were made.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_FLASHMORPH_SOURCE_DATE_EPOCH}")
endif()

# The Windows installer: the install staged, then cmake/msi.cmake.
if(CPACK_GENERATOR STREQUAL "External")
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CPACK_FLASHMORPH_SOURCE_DIR}/cmake/msi.cmake")
endif()
