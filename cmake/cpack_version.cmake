# Read by cpack when it makes a package: the package's version is the one the
# build stamped into the program (cmake/stamp_version.cmake), not the one
# known when the build folder was configured.
if(NOT EXISTS "${CPACK_ORVCLI_VERSION_TXT}")
  message(FATAL_ERROR "${CPACK_ORVCLI_VERSION_TXT} is missing: build orvcli before packaging it")
endif()
file(STRINGS "${CPACK_ORVCLI_VERSION_TXT}" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
