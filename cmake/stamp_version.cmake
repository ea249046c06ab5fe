# Writes OUT with the short git revision of SRC, or "dev" when there is none.
execute_process(COMMAND git -C ${SRC} rev-parse --short HEAD
  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "dev")
endif()
string(CONFIGURE [=[// Generated at build time.
namespace orv {
extern const char* const kBuildVersion;
const char* const kBuildVersion = "@rev@";
}  // namespace orv
]=] text @ONLY)
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
