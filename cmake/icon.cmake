# flashmorph.ico, the Windows icon, drawn at build time from the project's
# mark, packaging/icons/flashmorph.svg: each size that Windows picks from
# (16 to 48 px as bitmaps, 256 px as PNG), by rsvg-convert and icotool,
# which make the same bytes from the same SVG every time. Sets
# flashmorph_icon to the file.
find_program(FLASHMORPH_RSVG_CONVERT rsvg-convert)
find_program(FLASHMORPH_ICOTOOL icotool)
if(NOT FLASHMORPH_RSVG_CONVERT OR NOT FLASHMORPH_ICOTOOL)
    message(FATAL_ERROR "flashmorph.exe's icon needs rsvg-convert and icotool "
        "(apt-get install librsvg2-bin icoutils)")
endif()
set(flashmorph_mark ${PROJECT_SOURCE_DIR}/packaging/icons/flashmorph.svg)
set(flashmorph_icon ${CMAKE_CURRENT_BINARY_DIR}/icon/flashmorph.ico)
set(icon_sizes 16 24 32 48 256)
set(icon_commands)
set(icon_images)
foreach(size IN LISTS icon_sizes)
    set(image ${CMAKE_CURRENT_BINARY_DIR}/icon/flashmorph-${size}.png)
    list(APPEND icon_commands COMMAND ${FLASHMORPH_RSVG_CONVERT} --width ${size}
        --height ${size} --output ${image} ${flashmorph_mark})
    if(size EQUAL 256)
        list(APPEND icon_images --raw=${image})
    else()
        list(APPEND icon_images ${image})
    endif()
endforeach()
add_custom_command(OUTPUT ${flashmorph_icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icon
    ${icon_commands}
    COMMAND ${FLASHMORPH_ICOTOOL} --create --output ${flashmorph_icon} ${icon_images}
    DEPENDS ${flashmorph_mark} VERBATIM)
add_custom_target(flashmorph_icon DEPENDS ${flashmorph_icon})
