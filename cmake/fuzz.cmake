# libFuzzer targets, built only with -DTAMOR_FUZZ=ON and clang (19 or later: the engine needs
# std::expected, which older clang cannot compile from libstdc++ 12):
#   cmake -S . -B build/fuzz -DTAMOR_FUZZ=ON -DTAMOR_BUILD_DESKTOP=OFF \
#         -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
#   cmake --build build/fuzz -t sql_readonly_fuzz && build/fuzz/sql_readonly_fuzz -max_total_time=60
# Included after the engine's modules are defined.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TAMOR_FUZZ needs clang (set CMAKE_CXX_COMPILER to clang++)")
endif()

# tamor_fuzz_target(<name> SOURCE <file.cc> INSTRUMENT <targets...>)
# Builds <name> from one *_fuzz.cc with libFuzzer, AddressSanitizer and UBSan. The libraries
# listed in INSTRUMENT get coverage and sanitizer instrumentation and are linked in.
function(tamor_fuzz_target name)
  cmake_parse_arguments(F "" "SOURCE" "INSTRUMENT" ${ARGN})
  foreach(lib IN LISTS F_INSTRUMENT)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endforeach()
  add_executable(${name} ${F_SOURCE})
  target_compile_options(${name} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_INSTRUMENT})
endfunction()

tamor_fuzz_target(sql_readonly_fuzz
  SOURCE ${PROJECT_SOURCE_DIR}/engine/data/sql_readonly_fuzz.cc
  INSTRUMENT tamor_data)
