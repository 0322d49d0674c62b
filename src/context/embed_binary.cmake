# Writes the bytes of INPUT as a comma-separated list of hexadecimal literals into
# OUTPUT, for an array initialiser. Run at build time: cmake -DINPUT=… -DOUTPUT=… -P
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 16 bytes keep the generated file readable in a diff or a debugger.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "${bytes}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
