# cmake -DOUTPUT=<file.inc> -DBASE=<folder> -DFILES=<a;b> -DNAME=<array> -P EmbedFiles.cmake
# Writes the files under BASE as byte arrays and NAME, an array of {name, bytes} pairs, for a type
# `EmbeddedFile` that the including file defines.
set(text "")
set(entries "")
set(i 0)
foreach(name IN LISTS FILES)
  file(READ ${BASE}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "constexpr char ${NAME}_${i}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", {${NAME}_${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND text "constexpr EmbeddedFile ${NAME}[] = {\n${entries}};\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
