# Authenticode signatures for the Windows packages, optional: included by
# the CPack scripts that sign the programs before the .zip and the .msi are
# made of them (sign-programs.cmake) and the .msi once it is made
# (msi.cmake). packaging/release.sh asks for them through the environment:
#   FLASHMORPH_AUTHENTICODE_CERT, FLASHMORPH_AUTHENTICODE_KEY
#       the certificate (PEM, with its chain) and key to sign with;
#   FLASHMORPH_TIMESTAMP_URL
#       a time-stamp server, where one is to countersign;
#   FLASHMORPH_AUTHENTICODE_CAFILE
#       the certificates that a signature to attach is checked against:
#       where it is not set, the certificate signed with (with its chain)
#       or else the system's;
#   FLASHMORPH_SIGNATURES
#       a folder of detached signatures, NAME.sig for each file: a file
#       whose signature is there gets that signature attached, the same
#       bytes as when it was signed; each file signed here leaves its own
#       there.
# The signing time is SOURCE_DATE_EPOCH's (the packages' time), so that signing the same bytes
# with the same key gives the same signature. With none of them set,
# nothing is signed and the packages are as unsigned builds make them.

# authenticode_sign(FILE NAME): signs FILE (or attaches NAME.sig to it).
function(authenticode_sign file name)
    set(certificate "$ENV{FLASHMORPH_AUTHENTICODE_CERT}")
    set(signatures "$ENV{FLASHMORPH_SIGNATURES}")
    set(signature "${signatures}/${name}.sig")
    set(trusted "$ENV{FLASHMORPH_AUTHENTICODE_CAFILE}")
    if(NOT trusted)
        set(trusted "${certificate}")
    endif()
    if(signatures AND EXISTS "${signature}")
        set(how attach-signature -sigin "${signature}")
        if(trusted)
            list(APPEND how -CAfile "${trusted}")
        endif()
    elseif(certificate)
        set(how sign -certs "${certificate}" -key "$ENV{FLASHMORPH_AUTHENTICODE_KEY}"
            -h sha256 -n flashmorph -time ${CPACK_FLASHMORPH_SOURCE_DATE_EPOCH})
        if(NOT "$ENV{FLASHMORPH_TIMESTAMP_URL}" STREQUAL "")
            list(APPEND how -ts "$ENV{FLASHMORPH_TIMESTAMP_URL}")
        endif()
    else()
        return()
    endif()
    find_program(FLASHMORPH_OSSLSIGNCODE osslsigncode)
    if(NOT FLASHMORPH_OSSLSIGNCODE)
        message(FATAL_ERROR "Signing needs osslsigncode (apt-get install osslsigncode)")
    endif()
    file(REMOVE "${file}.signed")
    execute_process(COMMAND ${FLASHMORPH_OSSLSIGNCODE} ${how} -in "${file}" -out "${file}.signed"
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        file(REMOVE "${file}.signed")
        message(FATAL_ERROR "signing ${name} failed (${failed}):\n${output}")
    endif()
    file(RENAME "${file}.signed" "${file}")
    if(signatures AND NOT EXISTS "${signature}")
        execute_process(COMMAND ${FLASHMORPH_OSSLSIGNCODE} extract-signature -in "${file}"
            -out "${signature}" RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "keeping ${name}'s signature failed (${failed}):\n${output}")
        endif()
    endif()
endfunction()
