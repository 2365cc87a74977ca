# The release scripts' JSON reader (CMake is there for the build anyway):
#   cmake -DFILE=PATH -DMEMBER=NAME -P json.cmake   prints the top-level member NAME of the file
#   cmake -DTEXT=JSON -P json.cmake                 prints the text's type (OBJECT, ARRAY, ...)
if(DEFINED FILE)
  file(READ "${FILE}" TEXT)
  string(JSON value GET "${TEXT}" "${MEMBER}")
  message("${value}")
else()
  string(JSON type ERROR_VARIABLE error TYPE "${TEXT}")
  message("${type}")
endif()
