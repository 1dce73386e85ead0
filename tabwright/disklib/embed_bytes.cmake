# cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -DSIZE=n -P embed_bytes.cmake:
# the bytes of IN as the array NAME, which must be SIZE bytes long.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(NOT size EQUAL SIZE)
  message(FATAL_ERROR "${IN} is ${size} bytes, not ${SIZE}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT} "// Made at build time from ${IN}.\n#include <cstdint>\n\n"
                  "extern const std::uint8_t ${NAME}[${SIZE}];\n"
                  "const std::uint8_t ${NAME}[${SIZE}] = {\n    ${bytes}\n};\n")
