# Writes the listener page's files into OUTPUT as byte arrays behind `listener_asset()`.
# INPUTS is a ;-separated list of files, each served under "/" and its file name, with the
# content type its extension names.
set(entries "")
set(arrays "")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME)
  get_filename_component(extension "${input}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".png")
    set(type "image/png")
  elseif(extension STREQUAL ".webmanifest")
    set(type "application/manifest+json")
  elseif(extension STREQUAL ".wasm")
    set(type "application/wasm")
  else()
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char FILE_${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"/${name}\", {{reinterpret_cast<const char*>(FILE_${index}), sizeof FILE_${index}}, \"${type}\"}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from sender/src/service/pages/listener; do not edit.\n"
  "#include \"service/pages/listener_assets.hpp\"\n\n"
  "#include <array>\n#include <utility>\n\n"
  "namespace loudnest {\nnamespace {\n${arrays}\n"
  "const std::array<std::pair<std::string_view, ListenerAsset>, ${index}> FILES{{\n${entries}}};\n"
  "}  // namespace\n\n"
  "std::optional<ListenerAsset> listener_asset(std::string_view path) {\n"
  "    for (const auto& [name, asset] : FILES) {\n"
  "        if (name == path) return asset;\n"
  "    }\n"
  "    return std::nullopt;\n"
  "}\n\n}  // namespace loudnest\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
