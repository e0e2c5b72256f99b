# Run by CPack once it has made the packages: packs each again the same way
# every time (cmake/repack-reproducibly.sh).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/repack-reproducibly.sh ${package}
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "packing ${package} again failed:\n${output}")
    endif()
endforeach()
