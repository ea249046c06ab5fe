# libFuzzer targets, built by the main CMakeLists.txt when ORVCLI_FUZZ is on
# (clang, with ORVCLI_SANITIZE): the sanitizer build then compiles the
# program's code once, with coverage feedback, for its tests and for the
# fuzz targets alike.
#   cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=clang++-15 \
#         -DORVCLI_SANITIZE=ON -DORVCLI_FUZZ=ON
# scripts/fuzz.sh replays each seed corpus and fuzzes each target for a
# bounded time; scripts/test.sh runs it on the sanitizer build.
#
# Adding a target is one line in the list below:
#   1. write fuzz/<name>.cpp defining LLVMFuzzerTestOneInput (fuzz/fuzz_support.h
#      has the shared helpers);
#   2. put a few small seed inputs in fuzz/corpus/<name>/ (one file each);
#   3. add <name> to ORV_FUZZ_TARGETS.
# scripts/fuzz.sh reads the built list, so it needs no change.
set(ORV_FUZZ_TARGETS
  json_reader
  json_reencoder
  json_differential
  config_loader
  credentials_loader
  secret_file
  label_text
  phrase_rules
  http_server_request
  http_client_response
  rpc_request
  mcp_message
  table_render
)

foreach(name IN LISTS ORV_FUZZ_TARGETS)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE orvcli_core OpenSSL::SSL OpenSSL::Crypto
    PkgConfig::NCURSESW PkgConfig::HIREDIS)
endforeach()
add_custom_target(orvcli_fuzz_targets)
list(TRANSFORM ORV_FUZZ_TARGETS PREPEND fuzz_ OUTPUT_VARIABLE ORV_FUZZ_EXECUTABLES)
add_dependencies(orvcli_fuzz_targets ${ORV_FUZZ_EXECUTABLES})

# The list scripts/fuzz.sh runs, one name a line.
list(JOIN ORV_FUZZ_TARGETS "\n" ORV_FUZZ_TARGET_LINES)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${ORV_FUZZ_TARGET_LINES}\n")
