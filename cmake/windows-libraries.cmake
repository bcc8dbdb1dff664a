# The picture libraries of the Windows programs: static zlib, libdeflate,
# libpng and libjpeg-turbo of the versions the Linux build links, built once
# by scripts/windows-libraries.sh and kept under build/ for every Windows
# build folder. They are then found as on Linux, so that the same CMake code
# links them on both systems: ZLIB::ZLIB, PNG::PNG and JPEG::JPEG, and
# DEFLATE_LIBRARY with DEFLATE_INCLUDE_DIR.

set(NELVO_WINDOWS_LIBRARIES_CACHE "${PROJECT_SOURCE_DIR}/build/windows-libraries" CACHE PATH
    "Where the Windows picture libraries are built and kept")
option(NELVO_JPEG_SIMD "libjpeg-turbo's SIMD code in the Windows programs (needs nasm)" ON)

set(_winlibs_script "${PROJECT_SOURCE_DIR}/scripts/windows-libraries.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_winlibs_script}")
if(NELVO_JPEG_SIMD)
  set(_winlibs_simd 1)
else()
  set(_winlibs_simd 0)
endif()
execute_process(COMMAND "${_winlibs_script}" "${NELVO_WINDOWS_LIBRARIES_CACHE}" ${_winlibs_simd}
                OUTPUT_VARIABLE _winlibs_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _winlibs_status)
if(NOT _winlibs_status EQUAL 0 OR NOT EXISTS "${_winlibs_prefix}/built")
  message(FATAL_ERROR "The Windows picture libraries could not be built (see above)")
endif()
file(STRINGS "${_winlibs_prefix}/built" _winlibs_built)
list(JOIN _winlibs_built "; " _winlibs_built)
message(STATUS "Windows picture libraries: ${_winlibs_built}")

# A new set of libraries lives in a folder of its own: what was found in the
# last one is forgotten.
set(_winlibs_found ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG ZLIB_INCLUDE_DIR
    PNG_LIBRARY_RELEASE PNG_LIBRARY_DEBUG PNG_PNG_INCLUDE_DIR
    JPEG_LIBRARY_RELEASE JPEG_LIBRARY_DEBUG JPEG_INCLUDE_DIR DEFLATE_LIBRARY DEFLATE_INCLUDE_DIR)
if(NOT "${_winlibs_prefix}" STREQUAL "${NELVO_WINDOWS_LIBRARIES}")
  foreach(v ${_winlibs_found})
    unset(${v} CACHE)
  endforeach()
  set(NELVO_WINDOWS_LIBRARIES "${_winlibs_prefix}" CACHE INTERNAL "The Windows picture libraries")
endif()

# Searched before mingw-w64's own folder, which also holds zlib's import
# library for its DLL.
list(PREPEND CMAKE_FIND_ROOT_PATH "${NELVO_WINDOWS_LIBRARIES}")
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_library(DEFLATE_LIBRARY deflate REQUIRED)
find_path(DEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
foreach(v ZLIB_LIBRARY ZLIB_INCLUDE_DIR PNG_LIBRARY PNG_PNG_INCLUDE_DIR JPEG_LIBRARY
          JPEG_INCLUDE_DIR DEFLATE_LIBRARY DEFLATE_INCLUDE_DIR)
  string(FIND "${${v}}" "${NELVO_WINDOWS_LIBRARIES}/" _winlibs_at)
  if(NOT _winlibs_at EQUAL 0)
    message(FATAL_ERROR "${v} is ${${v}}, not in ${NELVO_WINDOWS_LIBRARIES}")
  endif()
endforeach()
