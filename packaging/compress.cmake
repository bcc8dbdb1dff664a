# cmake -DIN=FILE -DOUT=FILE.gz -P compress.cmake
# gzip -9n, as Debian's tools compress what goes into /usr/share/doc: no
# name and no time stamp inside, so every build gives the same bytes.
execute_process(COMMAND gzip -9n -c ${IN} OUTPUT_FILE ${OUT}.new COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUT}.new ${OUT})
