# The program's version text, from one place: the VERSION file, with the
# short commit appended for a development build (any commit but the one
# tagged v<VERSION>); the file alone outside a git checkout.
#   cmake -DSRC=<source folder> -DOUT=<generated folder> [-DMAINTAINER=...] -P stamp_version.cmake
# Writes, each only when it changes:
#   OUT/version.cpp   the text compiled into the program and the manual pages
#   OUT/version.txt   the same text, read by CPack for the package's version
#   OUT/changelog     the package's Debian changelog entry for this version
cmake_policy(VERSION 3.20)
file(STRINGS ${SRC}/VERSION base LIMIT_COUNT 1)
string(STRIP "${base}" base)
if(NOT base MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "${SRC}/VERSION: \"${base}\" is not a version such as 1.2.3")
endif()
execute_process(COMMAND git -C ${SRC} rev-parse --short HEAD
  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
set(version "${base}")
set(date "")
if(rc EQUAL 0 AND NOT rev STREQUAL "")
  execute_process(COMMAND git -C ${SRC} tag --points-at HEAD
    OUTPUT_VARIABLE tags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" tags "${tags}")
  if(NOT "v${base}" IN_LIST tags)
    # "+" sorts a development build after the release it grew from, as dpkg
    # compares versions.
    set(version "${base}+git.${rev}")
  endif()
  execute_process(COMMAND git -C ${SRC} log -1 --format=%cD HEAD
    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(date STREQUAL "")
  # Reproducible without a checkout: the date of the VERSION file.
  file(TIMESTAMP ${SRC}/VERSION date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if("${old}" STREQUAL "${text}")
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

write_if_changed(${OUT}/version.cpp "// Generated at build time.
namespace orv {
extern const char* const kBuildVersion;
const char* const kBuildVersion = \"${version}\";
}  // namespace orv
")
write_if_changed(${OUT}/version.txt "${version}\n")
if(DEFINED MAINTAINER)
  write_if_changed(${OUT}/changelog "orvcli (${version}) unstable; urgency=medium

  * Build of orvcli ${version}.

 -- ${MAINTAINER}  ${date}
")
endif()
