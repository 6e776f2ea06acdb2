# The kinds of target in this project. Each takes SOURCES and DEPS (what it links against).

# vemlar_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(vemlar_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;PRIVATE_DEPS")
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
endfunction()

# vemlar_test(<name> [DESKTOP] [LOOPBACK_NETWORK] SOURCES ... [DEPS ...] [PROGRAMS ...]
#             [WRAPPER ...] [PROPERTIES ...])
#
# DESKTOP runs each test case on a desktop of its own (see scripts/with-test-desktop).
# LOOPBACK_NETWORK runs each in a network namespace with only loopback (scripts/with-loopback-network).
# PROGRAMS are the executables the tests start; test::program_path finds them.
# WRAPPER is a command that runs the test program (and its desktop, with DESKTOP).
# PROPERTIES are test properties for every test case, such as LABELS or TIMEOUT.
function(vemlar_test name)
  if(NOT VEMLAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "DESKTOP;LOOPBACK_NETWORK" ""
                        "SOURCES;DEPS;PROGRAMS;WRAPPER;PROPERTIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} vemlar_testing)
  if(arg_PROGRAMS)
    add_dependencies(${name} ${arg_PROGRAMS})
  endif()
  set(runner ${arg_WRAPPER})
  if(arg_LOOPBACK_NETWORK)
    list(APPEND runner ${PROJECT_SOURCE_DIR}/scripts/with-loopback-network)
  endif()
  if(arg_DESKTOP)
    target_link_libraries(${name} PRIVATE vemlar_desktop_test_main)
    list(APPEND runner ${PROJECT_SOURCE_DIR}/scripts/with-test-desktop)
  else()
    target_link_libraries(${name} PRIVATE GTest::gmock_main)
  endif()
  if(runner)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
  endif()
  set(properties)
  if(arg_PROPERTIES)
    set(properties PROPERTIES ${arg_PROPERTIES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       ${properties})
endfunction()

# vemlar_test_program(<name> SOURCES ... [DEPS ...]): a child process for tests to start.
function(vemlar_test_program name)
  if(VEMLAR_TESTS)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
  endif()
endfunction()

# vemlar_benchmark(<name> SOURCES ... [DEPS ...])
function(vemlar_benchmark name)
  if(VEMLAR_BENCHMARKS)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS} benchmark::benchmark_main)
  endif()
endfunction()

# vemlar_fuzzer(<name> SOURCES ... [DEPS ...] [ARGS ...]): ctest gives it a short, repeatable run
# with ARGS.
function(vemlar_fuzzer name)
  if(VEMLAR_FUZZERS)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;ARGS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # libFuzzer adds what it finds to its first corpus folder: an empty one in the build tree, made
    # afresh for each run, so that the seed folders in the source tree stay as committed and every
    # run starts from the same inputs.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_found)
    add_test(NAME ${name}
             COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && shift && exec \"$@\"" sh
                     ${corpus} $<TARGET_FILE:${name}> -seed=1 -runs=20000 -timeout=20 ${corpus}
                     ${arg_ARGS})
  endif()
endfunction()
