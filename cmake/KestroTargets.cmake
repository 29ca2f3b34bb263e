# Helpers every subsystem uses to declare its library, its tests and its benchmarks.

function(kestro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KESTRO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kestro_library(<name> SOURCES ... [LIBS ...])
# A static library whose folder is its public include root.
function(kestro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Includes are rooted at src/ ("listening/SpeechStreamer.h"), so two subsystems
  # can't shadow each other's header names.
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kestro_warnings(${name})
endfunction()

# kestro_test(<name> SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [LABELS ...])
# One QtTest executable registered with CTest. Each test gets a home of its own in
# the build folder, so nothing it writes reaches the real user's settings, data or
# secret store.
function(kestro_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test kestro_test_support ${ARG_LIBS})
  kestro_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(home "${CMAKE_BINARY_DIR}/test-homes/${name}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT_MODIFICATION
      "HOME=set:${home};XDG_DATA_HOME=set:${home}/.local/share;XDG_CONFIG_HOME=set:${home}/.config;XDG_CACHE_HOME=set:${home}/.cache;XDG_RUNTIME_DIR=set:${home}/run;QT_QPA_PLATFORM=set:offscreen;KESTRO_TEST_HOME=set:${home};QTWEBENGINE_CHROMIUM_FLAGS=set:--no-sandbox --disable-gpu"
    FIXTURES_REQUIRED "")
  if(ARG_ENV)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${ARG_ENV})
  endif()
  # The home must exist before the test starts; XDG_RUNTIME_DIR must be private.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${home}/run"
    COMMAND chmod 700 "${home}/run")
endfunction()

# kestro_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, built but not run by CTest.
function(kestro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench")
  kestro_warnings(${name})
endfunction()
