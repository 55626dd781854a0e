# Writes the listener page's files into OUTPUT as byte arrays behind `listener_asset()`.
# INPUTS is a ;-separated list of files, each served under "/" and its file name.
set(entries "")
set(arrays "")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME)
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char FILE_${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"/${name}\", {reinterpret_cast<const char*>(FILE_${index}), sizeof FILE_${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from sender/src/service/listener; do not edit.\n"
  "#include \"service/listener_assets.hpp\"\n\n"
  "#include <array>\n#include <utility>\n\n"
  "namespace loudnest {\nnamespace {\n${arrays}\n"
  "const std::array<std::pair<std::string_view, std::string_view>, ${index}> FILES{{\n${entries}}};\n"
  "}  // namespace\n\n"
  "std::optional<std::string_view> listener_asset(std::string_view path) {\n"
  "    for (const auto& [name, bytes] : FILES) {\n"
  "        if (name == path) return bytes;\n"
  "    }\n"
  "    return std::nullopt;\n"
  "}\n\n}  // namespace loudnest\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
