# Makes the tests' loader cache and MIME database in OUT:
#   OUT/loaders.cache     the system's loaders and LOADER, for GDK_PIXBUF_MODULE_FILE
#   OUT/share/mime/       a database of MIME_XML alone, for XDG_DATA_HOME
# Run as cmake -DQUERY_LOADERS=... -DSYSTEM_LOADERS=DIR -DLOADER=... -DMIME_XML=... -DOUT=...
# [-DPRELOAD=SANITIZER_RUNTIME] -P
file(GLOB system_loaders ${SYSTEM_LOADERS}/*.so)
file(MAKE_DIRECTORY ${OUT})
set(query ${QUERY_LOADERS})
if(PRELOAD)
  set(query ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0 ${query})
endif()
execute_process(COMMAND ${query} ${system_loaders} ${LOADER}
                OUTPUT_FILE ${OUT}/loaders.cache.new RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${QUERY_LOADERS} failed: ${status}")
endif()
file(STRINGS ${OUT}/loaders.cache.new qg3_lines REGEX "image/x-qg3")
if(NOT qg3_lines)
  message(FATAL_ERROR "${QUERY_LOADERS} did not list ${LOADER}")
endif()
file(RENAME ${OUT}/loaders.cache.new ${OUT}/loaders.cache)

file(REMOVE_RECURSE ${OUT}/share/mime)
file(COPY ${MIME_XML} DESTINATION ${OUT}/share/mime/packages)
# It says at length that the folder is not on the search path, which the
# tests put it on: only a failure is worth showing.
execute_process(COMMAND update-mime-database ${OUT}/share/mime RESULT_VARIABLE status
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "update-mime-database failed (${status}): ${said}")
endif()
