# Writes INPUT's bytes as the body of `icon_png()` into OUTPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"gui/icon_png.hpp\"\n\n"
  "namespace loudnest {\nnamespace {\nconst unsigned char BYTES[] = {\n${bytes}\n};\n}  // namespace\n\n"
  "std::span<const unsigned char> icon_png() { return BYTES; }\n\n}  // namespace loudnest\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
