# MORAFIX.FON ("MoragoFix", 6 x 13 px, regular and bold) and MORAGO_B.FON
# ("Morago_b" bold, 13, 14 and 18 px, and the Japanese "Morago_j", 14 px), made
# from the public-domain misc-fixed fonts of xfonts-base. Each strike becomes a bitmap-only OpenType face (fontforge),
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
set(_bdf_script ${CMAKE_CURRENT_SOURCE_DIR}/fonts/to_bdf.pe)
set(_edit_script ${CMAKE_CURRENT_SOURCE_DIR}/fonts/edit_bdf.py)

# <pcfname>.pcf unpacked into the build folder.
function(pyl71_unpack pcfname)
  set(pcf ${_fontdir}/${pcfname}.pcf)
  add_custom_command(OUTPUT ${pcf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_fontdir}
    COMMAND ${GZIP_PROGRAM} -dc ${PYL71_MISC_FONTS}/${pcfname}.pcf.gz > ${pcf}
    DEPENDS ${PYL71_MISC_FONTS}/${pcfname}.pcf.gz)
endfunction()

# One face: <name>.otb from one PCF strike.
function(pyl71_face name family weight pcfname)
  set(pcf ${_fontdir}/${pcfname}.pcf)
  pyl71_unpack(${pcfname})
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

# The regular MoragoFix with square dots: 6x13 draws the full stop, the colon and
# the semicolon as small crosses, and a row of full stops (the dump's filler for
# bytes without a character) would read as "++++".
add_custom_command(OUTPUT ${_fontdir}/6x13-13.bdf
  COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_bdf_script} ${_fontdir}/6x13.pcf ${_fontdir}/6x13.bdf > ${_fontdir}/6x13-bdf.log 2>&1
  DEPENDS ${_fontdir}/6x13.pcf ${_bdf_script})
add_custom_command(OUTPUT ${_fontdir}/6x13dots.bdf
  COMMAND ${Python3_EXECUTABLE} ${_edit_script} dots ${_fontdir}/6x13-13.bdf ${_fontdir}/6x13dots.bdf
  DEPENDS ${_fontdir}/6x13-13.bdf ${_edit_script})
add_custom_command(OUTPUT ${_fontdir}/fix13.otb
  COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_face_script} ${_fontdir}/fix13.otb MoragoFix Regular ${_fontdir}/6x13dots.bdf > ${_fontdir}/fix13.log 2>&1
  DEPENDS ${_fontdir}/6x13dots.bdf ${_face_script}
  COMMENT "Building the bitmap face MoragoFix Regular from 6x13")

# "Morago_j", 14 px, regular and bold: the Japanese face of the dialogs and the
# title card. The JIS X 0208 kanji and kana of k14 (xfonts-base, font-jis-misc: JIS X 9051 glyphs, by permission to use),
# for the bold face made bold by edit_bdf.py, with the ASCII, Latin and
# half-width katakana of 7x14 or 7x14B filling what k14 lacks.
set(_k14 ${_fontdir}/k14.pcf)
pyl71_unpack(k14)
add_custom_command(OUTPUT ${_fontdir}/k14-14.bdf
  COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_bdf_script} ${_k14} ${_fontdir}/k14.bdf > ${_fontdir}/k14-bdf.log 2>&1
  DEPENDS ${_k14} ${_bdf_script})
add_custom_command(OUTPUT ${_fontdir}/k14b.bdf
  COMMAND ${Python3_EXECUTABLE} ${_edit_script} bold ${_fontdir}/k14-14.bdf ${_fontdir}/k14b.bdf
  DEPENDS ${_fontdir}/k14-14.bdf ${_edit_script})
add_custom_command(OUTPUT ${_fontdir}/k14m.bdf
  COMMAND ${Python3_EXECUTABLE} ${_edit_script} metrics ${_fontdir}/k14-14.bdf ${_fontdir}/k14m.bdf
  DEPENDS ${_fontdir}/k14-14.bdf ${_edit_script})
set(_7x14 ${_fontdir}/7x14.pcf)
pyl71_unpack(7x14)
# 7x14B has no half-width katakana: they come from 7x14, made bold.
add_custom_command(OUTPUT ${_fontdir}/7x14-14.bdf
  COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_bdf_script} ${_7x14} ${_fontdir}/7x14.bdf > ${_fontdir}/7x14-bdf.log 2>&1
  DEPENDS ${_7x14} ${_bdf_script})
add_custom_command(OUTPUT ${_fontdir}/7x14b.bdf
  COMMAND ${Python3_EXECUTABLE} ${_edit_script} bold ${_fontdir}/7x14-14.bdf ${_fontdir}/7x14b.bdf
  DEPENDS ${_fontdir}/7x14-14.bdf ${_edit_script})
add_custom_command(OUTPUT ${_fontdir}/gothic14.otb
  COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_face_script} ${_fontdir}/gothic14.otb Morago_j Regular ${_fontdir}/k14m.bdf ${_7x14} > ${_fontdir}/gothic14.log 2>&1
  DEPENDS ${_fontdir}/k14m.bdf ${_7x14} ${_face_script}
  COMMENT "Building the bitmap face Morago_j Regular from k14 and 7x14")
add_custom_command(OUTPUT ${_fontdir}/gothic14b.otb
  COMMAND ${FONTFORGE_PROGRAM} -quiet -lang=ff -script ${_face_script} ${_fontdir}/gothic14b.otb Morago_j Bold ${_fontdir}/k14b.bdf ${_fontdir}/7x14B.pcf ${_fontdir}/7x14b.bdf > ${_fontdir}/gothic14b.log 2>&1
  DEPENDS ${_fontdir}/k14b.bdf ${_fontdir}/7x14B.pcf ${_fontdir}/7x14b.bdf ${_face_script}  # 7x14B.pcf: unpacked for bold14 below
  COMMENT "Building the bitmap face Morago_j Bold from k14, 7x14B and 7x14")

pyl71_unpack(6x13)   # for fix13 above
pyl71_face(fix13b MoragoFix Bold 6x13B)
pyl71_face(bold13 Morago_b Bold 7x13B)
pyl71_face(bold14 Morago_b Bold 7x14B)
pyl71_face(bold18 Morago_b Bold 9x18B)
pyl71_font_file(MORAFIX.FON fix13 fix13b)
pyl71_font_file(MORAGO_B.FON bold13 bold14 bold18 gothic14 gothic14b)
add_custom_target(pyl71editor_fonts ALL DEPENDS ${PYL71_BIN_DIR}/MORAFIX.FON ${PYL71_BIN_DIR}/MORAGO_B.FON)
