# Read by CPack for each package it makes. The .deb leaves out the licence
# file: Debian wants the licence in /usr/share/doc/flashmorph/copyright,
# which every Linux package carries, and no second copy beside it. Its zsh
# completion goes to vendor-completions, where Debian's zsh looks.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL program zsh_debian)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
