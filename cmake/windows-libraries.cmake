# The picture libraries of the Windows programs: static zlib, libdeflate,
# libpng and libjpeg-turbo of the versions the Linux build links. The build
# step makes them (scripts/lib/windows-libraries.sh, once for every Windows
# build folder, kept under build/) and copies them into this build's
# windows-libraries/; configuring only names the files there, so that it
# neither fetches nor compiles anything. CMake's own find modules then see
# them as they see Debian's on Linux, and the same CMake code links them on
# both systems: ZLIB::ZLIB, PNG::PNG and JPEG::JPEG, and DEFLATE_LIBRARY
# with DEFLATE_INCLUDE_DIR.

set(NELVO_WINDOWS_LIBRARIES_CACHE "${PROJECT_SOURCE_DIR}/build/windows-libraries" CACHE PATH
    "Where the Windows picture libraries are built and kept")
option(NELVO_JPEG_SIMD "libjpeg-turbo's SIMD code in the Windows programs (needs nasm)" ON)

set(_winlibs "${CMAKE_BINARY_DIR}/windows-libraries")
set(_winlibs_files)
foreach(f lib/libz.a lib/libdeflate.a lib/libpng16.a lib/libjpeg.a include/zlib.h
          include/zconf.h include/libdeflate.h include/png.h include/pngconf.h
          include/pnglibconf.h include/jpeglib.h include/jerror.h include/jmorecfg.h
          include/jconfig.h)
  list(APPEND _winlibs_files "${_winlibs}/${f}")
endforeach()
if(NELVO_JPEG_SIMD)
  set(_winlibs_simd 1)
else()
  set(_winlibs_simd 0)
endif()
# Run on every build: it answers at once when the libraries are made, and
# copies only what changed.
add_custom_target(nelvo_windows_libraries
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/lib/windows-libraries.sh"
          "${NELVO_WINDOWS_LIBRARIES_CACHE}" ${_winlibs_simd} "${_winlibs}"
  BYPRODUCTS ${_winlibs_files}
  COMMENT "Windows picture libraries"
  VERBATIM)
# The find modules want the include folder to exist before the build fills it.
file(MAKE_DIRECTORY "${_winlibs}/include")

foreach(v ZLIB_LIBRARY_RELEASE:lib/libz.a ZLIB_INCLUDE_DIR:include
          PNG_LIBRARY_RELEASE:lib/libpng16.a PNG_PNG_INCLUDE_DIR:include
          JPEG_LIBRARY_RELEASE:lib/libjpeg.a JPEG_INCLUDE_DIR:include
          DEFLATE_LIBRARY:lib/libdeflate.a DEFLATE_INCLUDE_DIR:include)
  string(REPLACE ":" ";" v "${v}")
  list(GET v 0 name)
  list(GET v 1 path)
  set(${name} "${_winlibs}/${path}" CACHE INTERNAL "A Windows picture library's file, made by the build")
endforeach()
# The targets the find modules would make, made here since the files are not
# there yet for them to look at; the find modules, asked again anywhere in the
# tree, then keep these and take their variables from the names above.
foreach(v ZLIB:libz.a PNG:libpng16.a JPEG:libjpeg.a)
  string(REPLACE ":" ";" v "${v}")
  list(GET v 0 name)
  list(GET v 1 file)
  add_library(${name}::${name} STATIC IMPORTED)
  set_target_properties(${name}::${name} PROPERTIES IMPORTED_LOCATION "${_winlibs}/lib/${file}"
                        INTERFACE_INCLUDE_DIRECTORIES "${_winlibs}/include")
  # Whatever compiles against their headers or links them waits for them.
  add_dependencies(${name}::${name} nelvo_windows_libraries)
endforeach()
set_property(TARGET PNG::PNG PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
