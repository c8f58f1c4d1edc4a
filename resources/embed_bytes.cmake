# Writes the bytes of INPUT as the C++ array NAME (declared in HEADER) into
# OUTPUT, so the file is part of the binary and never read at run time.
#   cmake -DINPUT=... -DOUTPUT=... -DHEADER=... -DNAME=... -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "#include \"${HEADER}\"\n\nnamespace vexgui {\n\n"
  "const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "const unsigned long ${NAME}_SIZE = ${size};\n\n}  // namespace vexgui\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
