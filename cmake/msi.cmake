# Makes flashmorph-VERSION-windows-x86_64.msi from the staged install of the
# windows build; run by CPack's External generator (cpack --preset windows).
# wixl builds the installer from packaging/windows/flashmorph.wxs; msitools'
# msibuild then adds the PATH entry, which wixl cannot describe, and the
# package's summary. Every input is fixed, the time too, so that the same
# commit makes the same installer.
# CPack stages each component in a folder of its own; the installer takes
# its files from one.
set(stage ${CPACK_TOPLEVEL_DIRECTORY}/msi-files)
set(msi ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
set(epoch $ENV{SOURCE_DATE_EPOCH})
set(upgrade_code 5C3A6F0E-2B7D-4C41-9A35-7F1D0B2E8C64) # as in the .wxs: never changes

function(run what)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${stage}
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    check(${what})
endfunction()

macro(check what)
    if(failed)
        message(FATAL_ERROR "${what} failed (${failed}):\n${output}")
    endif()
endmacro()

set(files flashmorph.exe flashmorph-open.exe flashmorph.html README.md LICENSE
    THIRD-PARTY-NOTICES.txt)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
# The icon that Apps & features shows, as flashmorph.exe's own.
file(COPY ${CPACK_FLASHMORPH_ICON} DESTINATION ${stage})
set(wxs ${CPACK_FLASHMORPH_WXS})
if(NOT wxs)
    set(wxs ${CPACK_FLASHMORPH_SOURCE_DIR}/packaging/windows/flashmorph.wxs)
endif()
# What makes the package, for its package code: every file in it, the
# recipes (the .wxs and this script, with its msibuild steps), the
# version and the homepage.
foreach(recipe ${CPACK_FLASHMORPH_ICON} ${wxs} ${CMAKE_CURRENT_LIST_FILE})
    get_filename_component(recipe_name ${recipe} NAME)
    file(SHA256 ${recipe} hash)
    string(APPEND content "${recipe_name} ${hash}\n")
endforeach()
string(APPEND content "version ${CPACK_PACKAGE_VERSION}\nhomepage ${CPACK_FLASHMORPH_HOMEPAGE_URL}\n")
foreach(file IN LISTS files)
    file(GLOB staged ${CPACK_TEMPORARY_DIRECTORY}/${file} ${CPACK_TEMPORARY_DIRECTORY}/*/${file})
    if(NOT staged)
        message(FATAL_ERROR "the installer needs ${file}, which the install did not stage")
    endif()
    file(COPY ${staged} DESTINATION ${stage})
    file(SHA256 ${stage}/${file} hash)
    string(APPEND content "${file} ${hash}\n")
endforeach()
# The cabinet inside records each file's time.
run("setting the files' times" touch -d @${epoch} ${files})

# A product code for each version, and a package code for each package.
string(UUID product_code NAMESPACE ${upgrade_code} NAME "flashmorph ${CPACK_PACKAGE_VERSION}"
    TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${product_code} NAME "${content}" TYPE SHA1 UPPER)

# Each component's GUID: a name-based UUID of the project's namespace (the
# upgrade code), the component and its key path, so that no other product
# shares it and it changes only where the key path changes, as Windows
# Installer's rules for components ask.
set(component_guids)
foreach(component_and_key_path Program:flashmorph.exe FileManager:flashmorph-open.exe
        WebPage:flashmorph.html Documents:README.md)
    string(REPLACE ":" ";" parts ${component_and_key_path})
    list(GET parts 0 component)
    list(GET parts 1 key_path)
    string(UUID guid NAMESPACE ${upgrade_code} NAME "component ${component} ${key_path}"
        TYPE SHA1 UPPER)
    list(APPEND component_guids --define ${component}Guid=${guid})
endforeach()

# wixl stamps the package with the time it runs: held still at the
# package's time (faketime's clock runs on from an "@" time, and a slow
# build would then stamp another second), in UTC whatever the builder's.
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC) # SOURCE_DATE_EPOCH's, which CPack sets
run(wixl ${CMAKE_COMMAND} -E env TZ=UTC ${CPACK_FLASHMORPH_FAKETIME} -f "${stamp}"
    ${CPACK_FLASHMORPH_WIXL} --arch x64 --output ${msi}
    --define Version=${CPACK_PACKAGE_VERSION}
    --define ProductCode=${product_code}
    --define Manufacturer=${CPACK_PACKAGE_VENDOR}
    --define Description=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
    ${component_guids}
    ${wxs})

# Where the build names a homepage, Apps & features links to it; where it
# names none, no link at all.
set(homepage_queries)
if(CPACK_FLASHMORPH_HOMEPAGE_URL)
    foreach(property ARPURLINFOABOUT ARPHELPLINK)
        list(APPEND homepage_queries -q "INSERT INTO `Property` (`Property`, `Value`) VALUES ('${property}', '${CPACK_FLASHMORPH_HOMEPAGE_URL}')")
    endforeach()
endif()

# What wixl cannot describe:
# - The folder goes first on the system PATH and leaves it again on
#   removal; an entry added at the end would leave a ";" behind at each
#   removal.
# - Apps & features' install location is the folder chosen, set once
#   costing has resolved it (CostFinalize is 1000).
# - The File table's versions and languages of the programs, which wixl
#   leaves empty, and no hash for them: Windows Installer compares a
#   versioned file by its version, and only unversioned files may be
#   hashed (ICE60).
# (Called directly: the values hold semicolons, which a CMake list would
# split.)
set(file_version ${CPACK_PACKAGE_VERSION}.0)
execute_process(COMMAND ${CPACK_FLASHMORPH_MSIBUILD} ${msi}
    -q "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
    -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[INSTALLDIR];[~]', 'Program')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
    -q "UPDATE `File` SET `Version` = '${file_version}' WHERE `File` = 'flashmorph.exe'"
    -q "UPDATE `File` SET `Version` = '${file_version}' WHERE `File` = 'flashmorph_open.exe'"
    -q "UPDATE `File` SET `Language` = '1033' WHERE `File` = 'flashmorph.exe'"
    -q "UPDATE `File` SET `Language` = '1033' WHERE `File` = 'flashmorph_open.exe'"
    -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'flashmorph.exe'"
    -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'flashmorph_open.exe'"
    ${homepage_queries}
    -s "flashmorph ${CPACK_PACKAGE_VERSION}" "${CPACK_PACKAGE_VENDOR}" "x64;1033" "{${package_code}}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
check(msibuild)

# The installer signed too, where a release asks (authenticode.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake)
authenticode_sign(${msi} ${CPACK_PACKAGE_FILE_NAME}.msi)

set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
