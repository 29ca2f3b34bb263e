# Helpers every subsystem uses to declare its library, its tests and its benchmarks.

function(kestro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KESTRO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One compiler run for a batch of a library's files instead of one each: the Qt
# and QCoro headers, most of each file's cost, are read once per batch.
function(kestro_batch target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${KESTRO_UNITY_BUILD})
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

# The flags of a test program's own code. The code under test links optimised as
# it ships; the test's own code, heavy with QtTest's and QCoro's templates,
# compiles several times faster unoptimised and with line tables only, which is
# all a failure's backtrace needs.
function(kestro_test_flags target)
  kestro_warnings(${target})
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")
  # Qt's test module defines each folder's paths for QFINDTESTDATA, which no test
  # uses; left defined, they would keep the folders from sharing a precompiled header.
  target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
endfunction()

# The Qt, QCoro and standard headers most test programs read, compiled once instead
# of parsed again by each (a third of a test's compile time). GCC takes a
# precompiled header only where the macros its headers test are defined alike, and
# QtTest's headers test whether the program links Qt's GUI and widget modules, so
# there is one header per kind of program, each compiled by a carrier target with a
# test's flags. A header GCC refuses fails the build (-Winvalid-pch, an error).
set(KESTRO_TEST_PCH_core
  <QTest> <QSignalSpy> <QCoroTask> <QCoreApplication> <QDateTime> <QDebug> <QDir>
  <QEventLoop> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QMap> <QNetworkAccessManager>
  <QNetworkReply> <QPointer> <QSet> <QTemporaryDir> <QTimer> <QUrl> <QVariant> <functional> <memory> <optional>)
set(KESTRO_TEST_PCH_gui ${KESTRO_TEST_PCH_core}
  <QGuiApplication> <QImage> <QQmlComponent> <QQmlEngine> <QQuickItem> <QQuickWindow> <QWindow>)
set(KESTRO_TEST_PCH_widgets ${KESTRO_TEST_PCH_gui} <QApplication>)
# A carrier's definitions must be ones every program of its kind has too: it links
# only the modules that make the kind and reads the other headers' folders.
set(KESTRO_TEST_PCH_LIBS_core Qt6::Test Qt6::Network QCoro6::Core)
set(KESTRO_TEST_PCH_LIBS_gui ${KESTRO_TEST_PCH_LIBS_core} Qt6::Gui)
set(KESTRO_TEST_PCH_LIBS_widgets ${KESTRO_TEST_PCH_LIBS_core} Qt6::Widgets)

# The kind of test program <target> is: widgets or gui when it links Qt's widget or
# GUI module, directly or through the libraries it links; core otherwise.
function(kestro_test_kind target result)
  set(kind core)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  while(queue)
    list(POP_FRONT queue lib)
    # A static library's private dependencies, $<LINK_ONLY:...>, are linked, not
    # compiled against.
    if(NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    if(lib STREQUAL "Qt6::Widgets")
      set(kind widgets)
      break()
    elseif(lib STREQUAL "Qt6::Gui")
      set(kind gui)
    endif()
    get_target_property(libs ${lib} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
  endwhile()
  set(${result} ${kind} PARENT_SCOPE)
endfunction()

# A test program whose only moc input is its own file (tst_x.cpp including
# "tst_x.moc") gets moc on that file alone, with no include path: its classes
# need no header's macros, where AUTOMOC's moc reads all of Qt's headers each
# time (nearly all of a test's autogen cost) and adds a mocs_compilation.cpp to
# compile. Programs with headers or more files to moc keep AUTOMOC.
function(kestro_test_moc target)
  set(cpps ${ARGN})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  set(others ${ARGN})
  list(FILTER others EXCLUDE REGEX "\\.cpp$")
  list(LENGTH cpps count)
  if(count EQUAL 1 AND NOT others)
    get_filename_component(base "${cpps}" NAME_WE)
    get_filename_component(source "${cpps}" ABSOLUTE)
    file(READ "${source}" text)
    string(FIND "${text}" "#include \"${base}.moc\"" at)
  endif()
  if(count EQUAL 1 AND NOT others AND at GREATER -1)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_moc")
    add_custom_command(OUTPUT "${dir}/${base}.moc"
      COMMAND Qt6::moc "${source}" -o "${dir}/${base}.moc"
      DEPENDS "${source}" Qt6::moc
      COMMENT "moc ${base}.cpp"
      VERBATIM)
    target_sources(${target} PRIVATE "${dir}/${base}.moc")
    target_include_directories(${target} PRIVATE "${dir}")
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  else()
    # The moc output of a test's headers is small (empty for most): loading the
    # precompiled header, some 200 MB, would cost it more than it saves.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# kestro_test(<name> SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [LABELS ...])
# One QtTest executable registered with CTest. Each test gets a home of its own in
# the build folder, so nothing it writes reaches the real user's settings, data or
# secret store.
function(kestro_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test kestro_test_support ${ARG_LIBS})
  kestro_test_flags(${name})
  kestro_test_kind(${name} kind)
  set(carrier kestro_test_pch_${kind})
  if(NOT TARGET ${carrier})
    add_library(${carrier} OBJECT "${PROJECT_SOURCE_DIR}/cmake/KestroTestPch.cpp")
    target_link_libraries(${carrier} PRIVATE ${KESTRO_TEST_PCH_LIBS_${kind}})
    target_include_directories(${carrier} PRIVATE
      $<TARGET_PROPERTY:Qt6::Qml,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:Qt6::Quick,INTERFACE_INCLUDE_DIRECTORIES>)
    set_target_properties(${carrier} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    kestro_test_flags(${carrier})
    target_precompile_headers(${carrier} PRIVATE ${KESTRO_TEST_PCH_${kind}})
  endif()
  target_precompile_headers(${name} REUSE_FROM ${carrier})
  kestro_test_moc(${name} ${ARG_SOURCES})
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

# kestro_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, built by the
# `benchmarks` target, not run by CTest.
function(kestro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench")
  kestro_warnings(${name})
  add_dependencies(benchmarks ${name})
endfunction()
