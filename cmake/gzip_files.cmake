# Compresses every file of DIR that is not compressed yet, as Debian wants
# its manual pages and changelogs: gzip -9n (no file name, no time stamp),
# so that the same input gives the same bytes.
#   cmake -DDIR=<folder> -P gzip_files.cmake
file(GLOB files LIST_DIRECTORIES false ${DIR}/*)
foreach(f IN LISTS files)
  if(NOT f MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf ${f} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip -9nf ${f} failed")
    endif()
  endif()
endforeach()
