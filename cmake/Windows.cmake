# The Windows side of the project, cross-compiled with MinGW-w64
# (cmake/mingw-w64.cmake): both revisions of pyl71usbqrs.dll, USB_HZP71.dll,
# pyl71.exe and the Windows test programs. Output:
#   lib/pyl71usbqrs.dll   current revision (0x0300), with pyl71.exe beside it
#   bin/pyl71usbqrs.dll   earlier revision (0x0100), with USB_HZP71.dll beside it
#   tests/                test programs, run under Wine by tests/windows/wine-tests.sh

# Programs and DLLs carry their C and C++ run-time libraries: nothing but the
# system's DLLs is needed beside them.
add_link_options(-static)
# WaitOnAddress (Windows 8 and later).
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602)

set(PYL71_WINDOWS_32 OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PYL71_WINDOWS_32 ON)
endif()

# A DLL named and numbered by its module-definition file. The file lists each
# name with its 32-bit __stdcall decoration (Name@bytes @ordinal); the DLL exports
# the plain names. 32-bit programs that link the import library refer to the
# decorated names, so there the import library is made by dlltool from the
# decorated list (plain import names).
function(pyl71_windows_dll target def_source outdir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_source})
  file(READ ${def_source} text)
  string(REGEX REPLACE "@[0-9]+( +@)" "\\1" text "${text}")
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(WRITE ${plain} "${text}")
  target_link_options(${target} PRIVATE ${plain})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${outdir}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive/${target}
    LINK_DEPENDS ${plain}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(PYL71_WINDOWS_32)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} -k -d ${def_source} -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

# GoogleTest from Debian's sources, built with the cross compiler.
if(BUILD_TESTING)
  set(PYL71_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PYL71_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    target_compile_options(${lib} PRIVATE ${PYL71_TEST_COMPILE_OPTIONS})
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

add_subdirectory(devlib)
if(PYL71_WITH_TOOLS)
  add_subdirectory(wrapper)
  add_subdirectory(tools)
  # The tool goes with the current revision.
  set_target_properties(pyl71 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PYL71_LIB_DIR})
endif()
if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()
