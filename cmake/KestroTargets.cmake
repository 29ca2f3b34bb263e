# Helpers every subsystem uses to declare its library, its tests and its benchmarks.

function(kestro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KESTRO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One compiler run for a batch of a library's files instead of one each: the Qt
# and QCoro headers, most of each file's cost, are read once per batch. Each file
# ends by including its header's moc output ("moc_X.cpp"), so that compiles in
# the batch too instead of in a mocs_compilation.cpp reading them all again.
# Sixteen files a batch read those headers half as often as CMake's eight, and
# an edit still rebuilds well within a minute.
function(kestro_batch target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${KESTRO_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 16)
  if(KESTRO_UNITY_BUILD)
    # Included into a batch, a file's anonymous-namespace types in a coroutine's
    # frame look to GCC like a header's; they stay private to the batch.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# kestro_library(<name> SOURCES ... [LIBS ...] [PRIVATE_LIBS ...]
#                [QML_URI <Kestro.Name> [QML_FILES ...] [QML_RESOURCES ...] [QML_DEPENDENCIES ...]])
# A static library whose folder is its public include root.
#
# With QML_URI the library is also the subsystem's QML module (Kestro.Meetings,
# Kestro.Overlay, Kestro.Listening, Kestro.Camera, Kestro.Pages, ...), made with
# qt_add_qml_module:
# - the C++ types marked QML_ELEMENT (QML_UNCREATABLE, QML_SINGLETON) in SOURCES
#   are registered under the URI; no foreign shims;
# - QML_FILES are the module's components, found in QML by their file name alone
#   (qml/MeetingRow.qml is MeetingRow);
# - QML_RESOURCES are files the components load (images, fonts);
# - QML_DEPENDENCIES are the modules it imports beyond QtQuick (Kestro.Design, ...);
# - the module's folder under ${CMAKE_BINARY_DIR}/qml mirrors the URI
#   (qml/Kestro/Meetings), the resources live under :/qt/qml/Kestro/Meetings;
# - the static plugin is <name>plugin: the program links it and imports it with
#   Q_IMPORT_QML_PLUGIN(<Uri_With_Underscores>Plugin), e.g. Kestro_MeetingsPlugin.
# The type registrations name headers by file name alone, so the library's own
# folder is a private include directory as well.
function(kestro_library name)
  cmake_parse_arguments(ARG "" "QML_URI" "SOURCES;LIBS;PRIVATE_LIBS;QML_FILES;QML_RESOURCES;QML_DEPENDENCIES" ${ARGN})
  if(ARG_QML_URI)
    qt_add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  kestro_batch(${name})
  # Includes are rooted at src/ ("listening/SpeechStreamer.h"), so two subsystems
  # can't shadow each other's header names.
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kestro_warnings(${name})
  if(ARG_QML_URI)
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC Qt6::Qml)
    string(REPLACE "." "/" module_path "${ARG_QML_URI}")
    foreach(file IN LISTS ARG_QML_FILES)
      get_filename_component(file_name "${file}" NAME)
      set_source_files_properties("${file}" PROPERTIES QT_RESOURCE_ALIAS "${file_name}")
    endforeach()
    set(qml_args)
    if(ARG_QML_FILES)
      list(APPEND qml_args QML_FILES ${ARG_QML_FILES})
    endif()
    if(ARG_QML_RESOURCES)
      list(APPEND qml_args RESOURCES ${ARG_QML_RESOURCES})
    endif()
    qt_add_qml_module(${name}
      URI ${ARG_QML_URI}
      VERSION 1.0
      RESOURCE_PREFIX /qt/qml
      OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/qml/${module_path}"
      ${qml_args}
      DEPENDENCIES QtQuick ${ARG_QML_DEPENDENCIES}
      NO_PLUGIN_OPTIONAL)
  endif()
endfunction()

# A test program (or a helper program of the tests, or their support) gets moc
# on its own files alone: each tst_x.cpp including "tst_x.moc", with no include
# path, as its classes need no other header's macros, and each file including
# "moc_X.cpp" from X.h beside it. AUTOMOC's moc reads all of Qt's headers for
# each file of each program (nearly all of a test's autogen cost) and adds a
# mocs_compilation.cpp to compile. A program with a class to moc that this
# doesn't cover keeps AUTOMOC.
function(kestro_plain_moc target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(mocs) # input, output, input, output, ...
  set(covered)
  set(needing)
  foreach(file IN LISTS sources)
    get_filename_component(source "${file}" ABSOLUTE BASE_DIR "${source_dir}")
    get_filename_component(base "${source}" NAME_WE)
    get_filename_component(folder "${source}" DIRECTORY)
    file(READ "${source}" text)
    if(text MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      list(APPEND needing "${source}")
    endif()
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    # AUTOMOC also reads the header beside each file.
    if(EXISTS "${folder}/${base}.h")
      file(READ "${folder}/${base}.h" header)
      if(header MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        list(APPEND needing "${folder}/${base}.h")
      endif()
    endif()
    if(text MATCHES "#include \"${base}\\.moc\"")
      list(APPEND mocs "${source}" "${base}.moc")
      list(APPEND covered "${source}")
    endif()
    string(REGEX MATCHALL "#include \"moc_[A-Za-z0-9_]+\\.cpp\"" includes "${text}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"moc_([A-Za-z0-9_]+)\\.cpp\"" "\\1" name "${include}")
      list(APPEND mocs "${folder}/${name}.h" "moc_${name}.cpp")
      list(APPEND covered "${folder}/${name}.h")
    endforeach()
  endforeach()
  foreach(source IN LISTS needing)
    if(NOT source IN_LIST covered)
      return()
    endif()
  endforeach()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_moc")
  # A header's moc does read the program's include path: the types its
  # signals, slots and properties name are only known as Qt's from their headers.
  set(include_path "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
  while(mocs)
    list(POP_FRONT mocs input output)
    set(options)
    set(depfile)
    if(input MATCHES "\\.h$")
      set(options "${include_path}" --output-dep-file --dep-file-path "${dir}/${output}.d")
      set(depfile DEPFILE "${dir}/${output}.d")
    endif()
    add_custom_command(OUTPUT "${dir}/${output}"
      COMMAND Qt6::moc ${options} "${input}" -o "${dir}/${output}"
      DEPENDS "${input}" Qt6::moc
      ${depfile}
      COMMENT "moc ${output}"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    # Compiled where it is included, not on its own.
    set_source_files_properties("${dir}/${output}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${dir}/${output}")
  endwhile()
  target_include_directories(${target} PRIVATE "${dir}")
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endfunction()

# kestro_module(<name> CLASS <factory class> FOR <library> MACRO <prefix> SOURCES ... LIBS ...)
# A module that <library> opens the first time it needs it (QPluginLoader), so
# the libraries only it links don't load before the app's first window. It lies
# in lib/kestro beside bin/ in the build folder and an install, and in the app
# bundle's PlugIns folder; <library> learns its file name and build folder as
# <prefix>_FILE and <prefix>_BUILD_DIR (see Modules::candidates).
function(kestro_module name)
  cmake_parse_arguments(ARG "" "CLASS;FOR;MACRO" "SOURCES;LIBS" ${ARGN})
  qt_add_plugin(${name} CLASS_NAME ${ARG_CLASS})
  target_sources(${name} PRIVATE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib/kestro")
  kestro_warnings(${name})
  add_dependencies(${ARG_FOR} ${name})
  target_compile_definitions(${ARG_FOR} PRIVATE
    ${ARG_MACRO}_FILE="$<TARGET_FILE_NAME:${name}>"
    ${ARG_MACRO}_BUILD_DIR="$<TARGET_FILE_DIR:${name}>"
    KESTRO_BUILD_DIR="${CMAKE_BINARY_DIR}")
  install(TARGETS ${name} LIBRARY DESTINATION lib/kestro)
  install(TARGETS ${name} LIBRARY DESTINATION Applications/Quillo.app/Contents/PlugIns)
endfunction()

# The code under test links optimised as it ships; the tests' own code (the
# programs, their fakes and fixtures), heavy with QtTest's and QCoro's templates,
# compiles several times faster unoptimised and with line tables only, which is
# all a failure's backtrace needs.
function(kestro_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")
endfunction()

# A test's TIMEOUT is how long it may run on a quiet machine before it counts as
# hung. CTest gives it this many times that: a loaded or two-core runner, or a
# build beside the tests, stretches every test several times over.
set(KESTRO_TEST_TIMEOUT_SCALE 4 CACHE STRING "CTest's deadline for a test, in multiples of its TIMEOUT")

# kestro_test_timeout(<test> <seconds>): the test's TIMEOUT, scaled as above.
function(kestro_test_timeout test seconds)
  math(EXPR scaled "${seconds} * ${KESTRO_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${scaled})
endfunction()

# The world every test program and benchmark makes its own before main():
# a home under test-homes/<program> (or the one CTest names), a short private
# runtime folder in the temporary folder (its sockets fit wherever the build
# is), no session bus, only the test run's private sound server, no camera
# (tests/support/TestWorld.cpp).
set(KESTRO_TEST_HOMES "${CMAKE_BINARY_DIR}/test-homes")
# Debian's GStreamer plugins, whose camera plugins the world leaves out.
set(KESTRO_GST_PLUGINS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/gstreamer-1.0")
# A benchmark's world (kestro_bench_world) keeps the platform and display its
# caller names, since its figures are taken on them.
foreach(world kestro_test_world kestro_bench_world)
  add_library(${world} OBJECT "${PROJECT_SOURCE_DIR}/tests/support/TestWorld.cpp")
  target_compile_definitions(${world} PRIVATE KESTRO_TEST_HOMES="${KESTRO_TEST_HOMES}"
    KESTRO_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}" KESTRO_GST_PLUGINS="${KESTRO_GST_PLUGINS}")
  set_target_properties(${world} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  kestro_warnings(${world})
endforeach()
target_compile_definitions(kestro_bench_world PRIVATE KESTRO_BENCH_WORLD=1)

# kestro_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# One QtTest executable registered with CTest. Each test gets a home of its own in
# the build folder, so nothing it writes reaches the real user's settings, data or
# secret store; run by hand, the program makes the same home itself.
function(kestro_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestro_test_world Qt6::Test kestro_test_support ${ARG_LIBS})
  kestro_warnings(${name})
  kestro_test_code(${name})
  # QtTest's tries wait as long as every other wait in the tests.
  target_compile_options(${name} PRIVATE -include "${PROJECT_SOURCE_DIR}/tests/support/Deadlines.h")
  kestro_plain_moc(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(home "${KESTRO_TEST_HOMES}/${name}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  kestro_test_timeout(${name} ${ARG_TIMEOUT})
  # CTest names the test's home; the program makes the rest of its world there
  # (tests/support/TestWorld.cpp), as it does when run by hand.
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    ENVIRONMENT_MODIFICATION "KESTRO_TEST_HOME=set:${home}"
    FIXTURES_REQUIRED ""
    # A check that runs the program by hand, in this same home, takes it too.
    RESOURCE_LOCK "home:${name}")
endfunction()

# kestro_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, built by the
# `benchmarks` target, not run by CTest; it makes its world its own as a test does,
# but for the platform and display.
function(kestro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestro_bench_world benchmark::benchmark ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench")
  kestro_warnings(${name})
  add_dependencies(benchmarks ${name})
endfunction()

# qt_add_qml_module makes helper targets beside each module (the plugin's import,
# the QML cache loader, the resource objects) whose generated files have nothing
# for moc or uic; an autogen step each only scanned them. Called once at the end of the
# top-level list, after every folder has made its targets.
function(kestro_no_moc_for_qml_helpers dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(target MATCHES "_(init|qmlcache|resources_[0-9]+)$")
      set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kestro_no_moc_for_qml_helpers("${subdir}")
  endforeach()
endfunction()
