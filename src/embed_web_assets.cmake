# Writes the C++ source that carries the library page's files inside lanjian-server: for
# each file its name, Content-Type (by extension), strong ETag (a hash of the content, made
# here once) and bytes. Run by the build whenever one of the files changes:
#   cmake -DFILES=path|path|... -DOUTPUT=web_assets_data.cpp -P embed_web_assets.cmake
# A name is served as it stands under /web/assets/, so names are checked here: a flat folder,
# [a-z0-9_.-]+, no two alike, a type for every extension.

cmake_policy(SET CMP0057 NEW)
string(REPLACE "|" ";" files "${FILES}")
# Each extension with its Content-Type ("|" for the ";" a CMake list would split at).
set(types
  ".html=text/html| charset=utf-8"
  ".js=text/javascript| charset=utf-8"
  ".css=text/css| charset=utf-8"
  ".webmanifest=application/manifest+json"
  ".png=image/png"
  ".svg=image/svg+xml")

set(arrays "")
set(entries "")
set(names "")
set(index 0)
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${path}: the library page's folder is flat; no folders in it")
  endif()
  if(NOT name MATCHES "^[a-z0-9_.-]+$")
    message(FATAL_ERROR "${path}: a page file's name is made of a-z, 0-9, '_', '.' and '-'")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${path}: two page files are named ${name}")
  endif()
  list(APPEND names "${name}")

  string(REGEX MATCH "\\.[a-z0-9]+$" extension "${name}")
  set(type "")
  foreach(pair IN LISTS types)
    if(pair MATCHES "^([^=]+)=(.*)$" AND CMAKE_MATCH_1 STREQUAL extension)
      string(REPLACE "|" ";" type "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(type STREQUAL "")
    message(FATAL_ERROR "${path}: no Content-Type is known for '${extension}'")
  endif()

  file(SIZE "${path}" size)
  file(SHA256 "${path}" hash)
  file(READ "${path}" hex HEX)
  # A trailing zero keeps the array legal when the file is empty; the size leaves it out.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kBytes${index}[] = {${bytes}0};\n")
  string(APPEND entries
    "    {\"${name}\", \"${type}\", \"\\\"${hash}\\\"\",\n"
    "     std::string_view(reinterpret_cast<const char*>(kBytes${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.new"
  "// Made by embed_web_assets.cmake from the library page's files; edits here are lost.\n"
  "#include \"server/web_assets.h\"\n\n"
  "namespace lanjian::server {\nnamespace {\n\n"
  "${arrays}\n"
  "const WebAsset kAssets[] = {\n${entries}};\n\n"
  "}  // namespace\n\n"
  "std::span<const WebAsset> web_assets() {\n  return kAssets;\n}\n\n"
  "}  // namespace lanjian::server\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
