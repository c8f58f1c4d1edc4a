# Writes the files of INPUTS (a ;-separated list, in that order) as the C++
# table NAME of EmbeddedFile records (declared in HEADER, namespace vexres)
# into OUTPUT: each record holds the file's name without its folder and its
# bytes, so the files are part of the binary and never read at run time.
#   cmake -DINPUTS=a;b -DOUTPUT=... -DHEADER=... -DNAME=... -P embed_files.cmake
set(arrays "")
set(rows "")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(file_name "${input}" NAME)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"${file_name}\", file${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "#include \"${HEADER}\"\n\nnamespace vexres {\n\nnamespace {\n\n${arrays}\n}  // namespace\n\n"
  "const EmbeddedFile ${NAME}[] = {\n${rows}};\n"
  "const unsigned long ${NAME}_COUNT = ${index};\n\n}  // namespace vexres\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
