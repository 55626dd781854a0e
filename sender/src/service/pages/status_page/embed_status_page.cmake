# Writes the status page's templates into OUTPUT as byte arrays behind the functions of
# service/pages/status_page_template.hpp, with the hash source of the page's one inline style
# for the content security policy. PAGE and LISTEN are the two template files; the last
# line feed of each is the editor's, not the page's.

function(read_template path out_text out_hex)
  file(READ "${path}" text)
  string(FIND "${text}" "\r" cr)
  if(NOT cr EQUAL -1)
    message(FATAL_ERROR "${path} has carriage returns: the page's bytes would change with the checkout")
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "0a$" "" hex "${hex}")
  set(${out_text} "${text}" PARENT_SCOPE)
  set(${out_hex} "${hex}" PARENT_SCOPE)
endfunction()

function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(encoded "")
  set(at 0)
  while(at LESS length)
    math(EXPR left "${length} - ${at}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${at} ${take} group)
    # Pads the group to three bytes; the padding's sextets become '='.
    if(take EQUAL 6)
      set(padded "${group}")
      set(sextets 4)
    elseif(take EQUAL 4)
      set(padded "${group}00")
      set(sextets 3)
    else()
      set(padded "${group}0000")
      set(sextets 2)
    endif()
    math(EXPR value "0x${padded}")
    foreach(shift 18 12 6 0)
      if(sextets GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 letter)
        string(APPEND encoded "${letter}")
        math(EXPR sextets "${sextets} - 1")
      else()
        string(APPEND encoded "=")
      endif()
    endforeach()
    math(EXPR at "${at} + ${take}")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

function(as_array name hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "const unsigned char ${name}[] = {\n${bytes}\n};\n" PARENT_SCOPE)
endfunction()

read_template("${PAGE}" page_text page_hex)
read_template("${LISTEN}" listen_text listen_hex)

# The style's text exactly as served: everything between the page's one <style> and its
# </style>. CMake's strings are bytes, so this is the UTF-8 the browser hashes.
string(FIND "${page_text}" "<style>" open)
string(FIND "${page_text}" "<style>" open_last REVERSE)
string(FIND "${page_text}" "</style>" close)
if(open EQUAL -1 OR close LESS open OR NOT open EQUAL open_last)
  message(FATAL_ERROR "${PAGE} must hold exactly one <style> element")
endif()
math(EXPR style_start "${open} + 7")
math(EXPR style_length "${close} - ${style_start}")
string(SUBSTRING "${page_text}" ${style_start} ${style_length} style)
string(FIND "${style}" "{{" slot_in_style)
if(NOT slot_in_style EQUAL -1)
  message(FATAL_ERROR "${PAGE}: the style must hold no slot, or its hash would not be known in advance")
endif()
string(SHA256 style_sha "${style}")
hex_to_base64("${style_sha}" style_base64)

as_array(PAGE_BYTES "${page_hex}" page_array)
as_array(LISTEN_BYTES "${listen_hex}" listen_array)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from sender/src/service/pages/status_page; do not edit.\n"
  "#include \"service/pages/status_page_template.hpp\"\n\n"
  "namespace loudnest {\nnamespace {\n${page_array}\n${listen_array}}  // namespace\n\n"
  "std::string_view status_page_template() {\n"
  "    return {reinterpret_cast<const char*>(PAGE_BYTES), sizeof PAGE_BYTES};\n}\n\n"
  "std::string_view status_listen_template() {\n"
  "    return {reinterpret_cast<const char*>(LISTEN_BYTES), sizeof LISTEN_BYTES};\n}\n\n"
  "std::string_view status_page_style_hash() { return \"'sha256-${style_base64}'\"; }\n\n"
  "}  // namespace loudnest\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
