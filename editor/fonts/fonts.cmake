# MORAFIX.FON ("MoragoFix", 6 x 13 px, regular and bold) and MORAGO_B.FON
# ("Morago_b" bold, 13, 14 and 18 px), made from the public-domain misc-fixed
# fonts of xfonts-base. Each strike becomes a bitmap-only OpenType face (fontforge),
# and the faces of one file are joined into a font collection: FreeType reads the
# files by content whatever their names, their glyphs carry Unicode code points
# (so Qt draws with the face itself, not a fallback), and the font database sees
# every strike.
find_program(FONTFORGE_PROGRAM fontforge REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PYL71_MISC_FONTS /usr/share/fonts/X11/misc CACHE PATH "Folder of the misc-fixed PCF fonts")
set(_fontdir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(_face_script ${CMAKE_CURRENT_SOURCE_DIR}/fonts/make_face.pe)
set(_ttc_script ${CMAKE_CURRENT_SOURCE_DIR}/fonts/make_ttc.py)

# One face: <name>.otb from one PCF strike.
function(pyl71_face name family weight pcfname)
  set(pcf ${_fontdir}/${pcfname}.pcf)
    add_custom_command(OUTPUT ${pcf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_fontdir}
      COMMAND ${GZIP_PROGRAM} -dc ${PYL71_MISC_FONTS}/${pcfname}.pcf.gz > ${pcf}
      DEPENDS ${PYL71_MISC_FONTS}/${pcfname}.pcf.gz)
  add_custom_command(OUTPUT ${_fontdir}/${name}.otb
    COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_face_script} ${_fontdir}/${name}.otb ${family} ${weight} ${pcf} > ${_fontdir}/${name}.log 2>&1
    DEPENDS ${pcf} ${_face_script}
    COMMENT "Building the bitmap face ${family} ${weight} from ${pcfname}")
endfunction()

# One font file in the program folder from several faces.
function(pyl71_font_file out)
  set(otbs)
  foreach(face ${ARGN})
    list(APPEND otbs ${_fontdir}/${face}.otb)
  endforeach()
  add_custom_command(OUTPUT ${PYL71_BIN_DIR}/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PYL71_BIN_DIR}
    COMMAND ${Python3_EXECUTABLE} ${_ttc_script} ${PYL71_BIN_DIR}/${out} ${otbs}
    DEPENDS ${otbs} ${_ttc_script}
    COMMENT "Building ${out}")
endfunction()

pyl71_face(fix13 MoragoFix Regular 6x13)
pyl71_face(fix13b MoragoFix Bold 6x13B)
pyl71_face(bold13 Morago_b Bold 7x13B)
pyl71_face(bold14 Morago_b Bold 7x14B)
pyl71_face(bold18 Morago_b Bold 9x18B)
pyl71_font_file(MORAFIX.FON fix13 fix13b)
pyl71_font_file(MORAGO_B.FON bold13 bold14 bold18)
add_custom_target(pyl71editor_fonts ALL DEPENDS ${PYL71_BIN_DIR}/MORAFIX.FON ${PYL71_BIN_DIR}/MORAGO_B.FON)
