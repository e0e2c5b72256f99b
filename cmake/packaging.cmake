# What `cmake --install` puts where, and the packages CPack makes of it:
# the .deb and the .rpm, the .tar.gz for any Linux, the Windows .zip.

# The packages carry the web page too, built by a nested build with
# Emscripten. AUTO builds it where em++ is found, and looks again at every
# configure, so installing Emscripten later is enough; ON insists on it.
set(FLASHMORPH_WEB_PAGE AUTO CACHE STRING
    "Build flashmorph.html with Emscripten and install it: ON, OFF or AUTO (where em++ is found)")
set_property(CACHE FLASHMORPH_WEB_PAGE PROPERTY STRINGS AUTO ON OFF)
find_program(FLASHMORPH_EMXX em++)
if(FLASHMORPH_WEB_PAGE STREQUAL "AUTO")
    if(FLASHMORPH_EMXX)
        set(build_web_page ON)
    else()
        set(build_web_page OFF)
        message(STATUS "flashmorph.html is left out, so this build's packages will not carry "
            "it: em++ was not found. Install Emscripten (apt-get install emscripten) and "
            "configure again to build it.")
    endif()
elseif(FLASHMORPH_WEB_PAGE)
    set(build_web_page ON)
    if(NOT FLASHMORPH_EMXX)
        message(FATAL_ERROR "flashmorph.html, which this build's packages carry, needs "
            "Emscripten's em++ (apt-get install emscripten); configure with "
            "-DFLASHMORPH_WEB_PAGE=OFF to leave the page out")
    endif()
else()
    set(build_web_page OFF)
    message(STATUS "flashmorph.html is left out, as FLASHMORPH_WEB_PAGE asks")
endif()
if(build_web_page)
    include(ExternalProject)
    set(web_page_build ${CMAKE_CURRENT_BINARY_DIR}/web-page)
    ExternalProject_Add(flashmorph_web_page
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${web_page_build}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/emscripten.cmake
            -DCMAKE_BUILD_TYPE=Release
            -DBUILD_TESTING=OFF
            -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON # its own build decides what is out of date
        BUILD_BYPRODUCTS ${web_page_build}/web/flashmorph.html)
    if(WIN32)
        set(web_page_destination .)
    else()
        set(web_page_destination ${CMAKE_INSTALL_DATADIR}/flashmorph)
    endif()
    install(FILES ${web_page_build}/web/flashmorph.html
        DESTINATION ${web_page_destination} COMPONENT program)
endif()

# Folders get the usual permissions whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Components: the licence file goes into every package but the .deb, which
# carries it as Debian's machine-readable copyright file instead; zsh's
# completion goes where Debian's zsh looks in the .deb, and where every
# other zsh looks in the rest.
if(WIN32)
    # The zip unpacks to one folder holding flashmorph.exe and its README.
    install(TARGETS flashmorph flashmorph-open RUNTIME DESTINATION . COMPONENT program)
    install(FILES README.md DESTINATION . COMPONENT program)
    install(FILES LICENSE DESTINATION . COMPONENT licence)
else()
    # Debian's layout, which suits any Linux install: the manual page and the
    # changelog compressed reproducibly, beside the copyright file.
    find_program(FLASHMORPH_GZIP gzip REQUIRED)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
    foreach(document man/flashmorph.1 man/flashmorph-open.1 packaging/debian/changelog)
        get_filename_component(document_name ${document} NAME)
        add_custom_command(OUTPUT ${compressed}/${document_name}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
            COMMAND ${FLASHMORPH_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/${document}
                    > ${compressed}/${document_name}.gz
            DEPENDS ${document} VERBATIM)
        list(APPEND compressed_documents ${compressed}/${document_name}.gz)
    endforeach()
    add_custom_target(flashmorph_documents ALL DEPENDS ${compressed_documents})

    install(TARGETS flashmorph flashmorph-open RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT program)
    # "Open With flashmorph" for .8xk files in the desktops' file managers:
    # the file type and the entry that opens it, which the systems' own
    # triggers (update-mime-database, update-desktop-database) take in.
    install(FILES packaging/linux/flashmorph.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT program)
    install(FILES packaging/linux/flashmorph-open.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
    install(FILES ${compressed}/flashmorph.1.gz ${compressed}/flashmorph-open.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
    # Debian's machine-readable copyright file, the source package's own,
    # names the source where the build has a homepage; the format lets it
    # go unnamed.
    file(READ debian/copyright copyright)
    if(FLASHMORPH_HOMEPAGE_URL)
        string(REGEX REPLACE "(Upstream-Contact: [^\n]*\n)" "\\1Source: ${FLASHMORPH_HOMEPAGE_URL}\n"
            copyright "${copyright}")
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright "${copyright}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/copyright)
    install(FILES README.md ${CMAKE_CURRENT_BINARY_DIR}/copyright ${compressed}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

    # Tab completion: folders and the base names of .8xk files.
    set(completions ${PROJECT_SOURCE_DIR}/packaging/completions)
    install(FILES ${completions}/flashmorph.bash RENAME flashmorph
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT program)
    install(FILES ${completions}/flashmorph.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT program)
    install(FILES ${completions}/_flashmorph
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT zsh)
    install(FILES ${completions}/_flashmorph
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT zsh_debian
        EXCLUDE_FROM_ALL)
endif()

# The code of others that the programs link statically, traced to the
# Debian packages it came from (packaging/notices.py): the notices their
# licences ask for go into the .zip, the .msi and the .tar.gz, where the
# MinGW-w64 runtime and winpthreads, or the C library, are linked in; the
# same facts, as JSON, go into the release's SBOM. The .deb and the .rpm
# link only libstdc++ and libgcc statically, whose Runtime Library
# Exception asks nothing of them: for those, the JSON alone, where the
# build makes packages with the page and the machine can say (dpkg-query);
# the program alone needs neither.
set(FLASHMORPH_CONTACT "the flashmorph developers <flashmorph@example.org>")
find_program(FLASHMORPH_DPKG_QUERY dpkg-query)
set(notices_kind "")
if(WIN32)
    set(notices_kind windows)
elseif(FLASHMORPH_FULLY_STATIC)
    set(notices_kind linux-static)
elseif(FLASHMORPH_STATIC_RUNTIME AND build_web_page AND FLASHMORPH_DPKG_QUERY
       AND FLASHMORPH_PYTHON)
    set(notices_kind linux)
endif()
if(notices_kind)
    if(NOT FLASHMORPH_PYTHON OR NOT FLASHMORPH_DPKG_QUERY)
        message(FATAL_ERROR "The notices that this build's packages must carry for the code "
            "of others linked into the programs need python3 and dpkg-query (a Debian machine)")
    endif()
    set(notices ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
    set(FLASHMORPH_THIRD_PARTY_JSON ${CMAKE_CURRENT_BINARY_DIR}/third-party.json)
    add_custom_command(OUTPUT ${notices} ${FLASHMORPH_THIRD_PARTY_JSON}
        COMMAND ${FLASHMORPH_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/notices.py ${notices_kind}
            ${CMAKE_CXX_COMPILER} ${PROJECT_VERSION} ${FLASHMORPH_CONTACT}
            ${notices} ${FLASHMORPH_THIRD_PARTY_JSON}
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/notices.py VERBATIM)
    add_custom_target(flashmorph_notices ALL DEPENDS ${notices})
    if(WIN32)
        install(FILES ${notices} DESTINATION . COMPONENT licence)
    elseif(FLASHMORPH_FULLY_STATIC)
        install(FILES ${notices} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
    endif()
endif()

set(CPACK_PACKAGE_VENDOR "${FLASHMORPH_VENDOR}")
# One homepage for every package, or none in any: the .deb's Homepage and
# the .rpm's URL fall back on it (CPack's generators would otherwise fall
# back on the project's, which is never set).
if(FLASHMORPH_HOMEPAGE_URL)
    set(CPACK_PACKAGE_HOMEPAGE_URL "${FLASHMORPH_HOMEPAGE_URL}")
endif()
set(CPACK_FLASHMORPH_HOMEPAGE_URL "${FLASHMORPH_HOMEPAGE_URL}")
set(CPACK_PACKAGE_CONTACT "${FLASHMORPH_CONTACT}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
if(WIN32)
    # The .zip, and the .msi that cmake/msi.cmake makes with Debian's wixl
    # and msitools.
    set(CPACK_GENERATOR ZIP External)
    set(CPACK_SYSTEM_NAME windows-x86_64)
    find_program(FLASHMORPH_WIXL wixl)
    find_program(FLASHMORPH_MSIBUILD msibuild)
    find_program(FLASHMORPH_FAKETIME faketime)
    if(NOT FLASHMORPH_WIXL OR NOT FLASHMORPH_MSIBUILD OR NOT FLASHMORPH_FAKETIME)
        message(FATAL_ERROR "The Windows installer needs wixl, msibuild and faketime "
            "(apt-get install wixl msitools faketime)")
    endif()
    set(CPACK_FLASHMORPH_WIXL ${FLASHMORPH_WIXL})
    set(CPACK_FLASHMORPH_MSIBUILD ${FLASHMORPH_MSIBUILD})
    set(CPACK_FLASHMORPH_FAKETIME ${FLASHMORPH_FAKETIME})
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
# The synopsis is the project's DESCRIPTION; this is the text below it.
set(flashmorph_long_description
"flashmorph writes the TI-73 version (.73k) of a TI-83 Plus Flash
application (.8xk) beside it: a byte-for-byte copy of the file with three
header bytes replaced, among them the calculator type. It is for people who
write and share software for TI graphing calculators and want to offer a
TI-73 download without patching headers by hand.")
set(flashmorph_safety_note
    "A failed or interrupted run leaves an earlier .73k exactly as it was.")

# The .deb: cpack --preset deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # flashmorph_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # the Depends line, from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${flashmorph_long_description}\n.\n${flashmorph_safety_note}")

# The .rpm: cpack --preset rpm, with Debian's rpm package or any rpmbuild.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT) # flashmorph-1.0.0-1.x86_64.rpm
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Engineering")
# rpmbuild takes the time and host name of the build unless told to take
# SOURCE_DATE_EPOCH (which every package gets: cpack-per-generator.cmake).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")
set(CPACK_RPM_PACKAGE_DESCRIPTION
    "${flashmorph_long_description}\n\n${flashmorph_safety_note}")
# The system's own packages own these folders; the .rpm owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/doc
    /usr/share/applications /usr/share/mime /usr/share/mime/packages
    /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/fish /usr/share/fish/vendor_completions.d
    /usr/share/zsh /usr/share/zsh/site-functions)

include(${PROJECT_SOURCE_DIR}/cmake/source-date-epoch.cmake)
set(CPACK_FLASHMORPH_SOURCE_DATE_EPOCH ${FLASHMORPH_SOURCE_DATE_EPOCH})
set(CPACK_FLASHMORPH_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/repack-reproducibly.cmake)
if(WIN32)
    # Signed programs in the .zip and the .msi, where a release asks.
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sign-programs.cmake)
endif()
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack-per-generator.cmake")
include(CPack)
