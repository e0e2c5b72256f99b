# The time that every package, and the web app's .zip, carries:
# SOURCE_DATE_EPOCH where the builder sets it, or else the time of the
# commit built (or, outside a git checkout, of the licence file's last
# change). Sets FLASHMORPH_SOURCE_DATE_EPOCH.
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE no_commit)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(FLASHMORPH_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(NOT no_commit AND commit_time MATCHES "^[0-9]+$")
    set(FLASHMORPH_SOURCE_DATE_EPOCH ${commit_time})
else()
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/LICENSE FLASHMORPH_SOURCE_DATE_EPOCH "%s" UTC)
endif()
