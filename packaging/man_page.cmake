# Makes qg3's manual page from `qg3 --help` and `--version` with help2man,
# dated by the changelog's newest entry (as Debian's tools date what they
# build), so that every build gives the same bytes:
#   cmake -DQG3=PROGRAM -DHELP2MAN=PROGRAM -DINCLUDE=qg3.h2m -DCHANGELOG=FILE
#         -DOUT=qg3.1.gz -P man_page.cmake
file(STRINGS ${CHANGELOG} signatures REGEX "^ -- .+>  ")
list(GET signatures 0 signature)
string(REGEX REPLACE "^ -- .+>  " "" date "${signature}")
execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(page ${OUT} NAME_WLE)
get_filename_component(folder ${OUT} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} LC_ALL=C.UTF-8
                        ${HELP2MAN} --no-info --include ${INCLUDE} --output ${folder}/${page} ${QG3}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9n -c ${folder}/${page} OUTPUT_FILE ${OUT} COMMAND_ERROR_IS_FATAL ANY)
