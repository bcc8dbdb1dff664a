# Included by packaging/CMakeLists.txt where the build makes qg3: its manual
# page, its shell completion and its Debian package.

# qg3's manual page and its bash and zsh completion, made from its --help
# (man_page.cmake, completions.cmake) whenever qg3 changes.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: qg3's manual page is made from its --help by "
                      "help2man. Install it (./scripts/install-deps.sh --packages-only does).")
endif()
add_custom_command(OUTPUT qg3.1.gz
                   COMMAND ${CMAKE_COMMAND} -DQG3=$<TARGET_FILE:qg3> -DHELP2MAN=${HELP2MAN}
                           -DINCLUDE=${CMAKE_CURRENT_SOURCE_DIR}/qg3.h2m -DCHANGELOG=${changelog}
                           -DOUT=${CMAKE_CURRENT_BINARY_DIR}/qg3.1.gz
                           -P ${CMAKE_CURRENT_SOURCE_DIR}/man_page.cmake
                   DEPENDS qg3 qg3.h2m man_page.cmake ${changelog} VERBATIM)
add_custom_command(OUTPUT completions/qg3 completions/_qg3
                   COMMAND ${CMAKE_COMMAND} -DQG3=$<TARGET_FILE:qg3>
                           -DBASH_IN=${CMAKE_CURRENT_SOURCE_DIR}/qg3.bash.in
                           -DZSH_IN=${CMAKE_CURRENT_SOURCE_DIR}/_qg3.in
                           -DBASH_OUT=${CMAKE_CURRENT_BINARY_DIR}/completions/qg3
                           -DZSH_OUT=${CMAKE_CURRENT_BINARY_DIR}/completions/_qg3
                           -P ${CMAKE_CURRENT_SOURCE_DIR}/completions.cmake
                   DEPENDS qg3 qg3.bash.in _qg3.in completions.cmake VERBATIM)
add_custom_target(qg3_shell_files ALL DEPENDS qg3.1.gz completions/qg3 completions/_qg3)

# qg3 and what comes with it, where Debian's bash-completion and zsh look.
nelvo_install_binary(qg3 DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qg3)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qg3.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT qg3)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/completions/qg3
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT qg3)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/completions/_qg3
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT qg3)
install(FILES ${PROJECT_SOURCE_DIR}/docs/qg3.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nelvo-qg3
        RENAME README.md COMPONENT qg3)
nelvo_debian_package(qg3 NAME nelvo-qg3 SHLIBDEPS
  SUMMARY "converter between QG3 pictures and PNG, JPEG and BMP"
  DESCRIPTION "qg3 writes QG3 pictures (uncompressed 16-bit RGB565) as PNG, keeping
every bit, or as 16-bit RGB555 BMP, and PNG, JPEG and BMP pictures as QG3,
each channel rounded to the nearest level.
Many files convert at once on every core; nothing is written for a file that
cannot be read whole."
  SUGGESTS nelvo-qg3-gdk-pixbuf)
