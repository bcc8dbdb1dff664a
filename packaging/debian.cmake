# The Debian packages, one a part, so that a system takes only what its
# desktop uses: a GNOME machine does not pull Qt, nor a KDE machine
# gdk-pixbuf. Each folder declares the package of what it installs with
# nelvo_debian_package(); packaging/CMakeLists.txt, added last, turns them
# into CPack components, and `cpack -G DEB` makes one .deb each.
#
#   nelvo_debian_package(COMPONENT
#       NAME package            the package's name
#       SUMMARY text            its one-line description
#       DESCRIPTION text        its long description: paragraphs, no blank line
#       [ARCHITECTURE all]      for a package of data alone
#       [SHLIBDEPS]             its programs' libraries become dependencies
#       [NEEDS component...]    packages of ours it depends on, at this version
#       [DEPENDS ...] [RECOMMENDS ...] [SUGGESTS ...]  Debian relations
#       [DOCS file...])         into /usr/share/doc/package/ beside the
#                               copyright and the changelog every package has
#
# Every install() rule names one of these components: a rule without one
# would make a package nobody declared, and the configure step stops. A
# sanitizer's or fuzzer's build installs nothing (NELVO_SHIPPABLE): its
# programs need that build's runtime.

include_guard(GLOBAL)
include(GNUInstallDirs)

set(NELVO_DEBIAN_FIELDS NAME SUMMARY DESCRIPTION ARCHITECTURE SHLIBDEPS NEEDS DEPENDS RECOMMENDS
                        SUGGESTS)

function(nelvo_debian_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHLIBDEPS" "NAME;SUMMARY;DESCRIPTION;ARCHITECTURE"
                        "NEEDS;DEPENDS;RECOMMENDS;SUGGESTS;DOCS")
  if(NOT NELVO_SHIPPABLE)
    return()
  endif()
  if(NOT arg_NAME OR NOT arg_SUMMARY OR NOT arg_DESCRIPTION)
    message(FATAL_ERROR "nelvo_debian_package(${component}) needs NAME, SUMMARY and DESCRIPTION")
  endif()
  set_property(GLOBAL APPEND PROPERTY NELVO_DEBIAN_COMPONENTS ${component})
  foreach(field IN LISTS NELVO_DEBIAN_FIELDS)
    set_property(GLOBAL PROPERTY NELVO_DEBIAN_${component}_${field} "${arg_${field}}")
  endforeach()
  # Debian wants the licence and the changelog with every package, even one
  # installed alone.
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${arg_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc} RENAME copyright
          COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${arg_DOCS} DESTINATION ${doc}
          COMPONENT ${component})
endfunction()

# Installs a program or module of ours as Debian's dh_strip would leave it:
# `cpack` and `cmake --install --strip` strip its symbols, and this takes out
# the compilers' names in .comment, which nothing reads.
function(nelvo_install_binary target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION;COMPONENT" "")
  if(NOT NELVO_SHIPPABLE)
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${arg_DESTINATION} COMPONENT ${arg_COMPONENT}
          LIBRARY DESTINATION ${arg_DESTINATION} COMPONENT ${arg_COMPONENT})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"${installed}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${arg_COMPONENT})
endfunction()
