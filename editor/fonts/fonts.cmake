# MORAFIX.FON ("MoragoFix", 6 x 13 px) and MORAGO_B.FON ("Morago_b" bold, 13, 14
# and 18 px strikes), made from the public-domain misc-fixed fonts of xfonts-base.
# They are bitmap-only OpenType files under the .FON names: FreeType reads them by
# content, and their glyphs carry Unicode code points, so Qt draws with the face
# itself and not with a fallback.
find_program(FONTFORGE_PROGRAM fontforge REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(PYL71_MISC_FONTS /usr/share/fonts/X11/misc CACHE PATH "Folder of the misc-fixed PCF fonts")
set(_fontdir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(_script ${CMAKE_CURRENT_SOURCE_DIR}/fonts/make_face.pe)

function(pyl71_face out family weight)
  set(pcfs)
  foreach(src ${ARGN})
    set(pcf ${_fontdir}/${src}.pcf)
    add_custom_command(OUTPUT ${pcf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_fontdir}
      COMMAND ${GZIP_PROGRAM} -dc ${PYL71_MISC_FONTS}/${src}.pcf.gz > ${pcf}
      DEPENDS ${PYL71_MISC_FONTS}/${src}.pcf.gz VERBATIM)
    list(APPEND pcfs ${pcf})
  endforeach()
  get_filename_component(stem ${out} NAME_WE)
  set(otb ${_fontdir}/${stem}.otb)
  add_custom_command(OUTPUT ${PYL71_BIN_DIR}/${out}
    COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_script} ${otb} ${family} ${weight} ${pcfs} > ${_fontdir}/${stem}.log 2>&1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PYL71_BIN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${otb} ${PYL71_BIN_DIR}/${out}
    DEPENDS ${pcfs} ${_script}
    COMMENT "Building the bitmap face ${family} (${out})" VERBATIM)
endfunction()

pyl71_face(MORAFIX.FON MoragoFix Regular 6x13)
pyl71_face(MORAGO_B.FON Morago_b Bold 7x13B 7x14B 9x18B)
add_custom_target(pyl71editor_fonts ALL DEPENDS ${PYL71_BIN_DIR}/MORAFIX.FON ${PYL71_BIN_DIR}/MORAGO_B.FON)
