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

set(files flashmorph.exe flashmorph.html README.md LICENSE)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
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

# A product code for each version, and a package code for each content.
string(UUID product_code NAMESPACE ${upgrade_code} NAME "flashmorph ${CPACK_PACKAGE_VERSION}"
    TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${product_code} NAME "${content}" TYPE SHA1 UPPER)

# wixl stamps the package with the time it runs.
run(wixl ${CPACK_FLASHMORPH_FAKETIME} @${epoch}
    ${CPACK_FLASHMORPH_WIXL} --arch x64 --output ${msi}
    --define Version=${CPACK_PACKAGE_VERSION}
    --define ProductCode=${product_code}
    --define Manufacturer=${CPACK_PACKAGE_VENDOR}
    --define Description=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
    --define Homepage=${CPACK_PACKAGE_HOMEPAGE_URL}
    ${CPACK_FLASHMORPH_SOURCE_DIR}/packaging/windows/flashmorph.wxs)

# The folder goes first on the system PATH and leaves it again on removal;
# an entry added at the end would leave a ";" behind at each removal.
# (Called directly: the values hold semicolons, which a CMake list would
# split.)
execute_process(COMMAND ${CPACK_FLASHMORPH_MSIBUILD} ${msi}
    -q "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
    -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[INSTALLDIR];[~]', 'Program')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -s "flashmorph ${CPACK_PACKAGE_VERSION}" "${CPACK_PACKAGE_VENDOR}" "x64;1033" "{${package_code}}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
check(msibuild)

set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
