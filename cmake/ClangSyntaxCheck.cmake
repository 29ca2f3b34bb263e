# Checks that clang accepts source files, with the include paths, definitions,
# language level and warnings the build gives each (read from compile_commands.json):
# the macOS port builds with clang, this machine with GCC.
#   cmake -DCLANGXX=<clang++> -DCOMPILE_COMMANDS=<compile_commands.json> -DSOURCE=<file> -P ClangSyntaxCheck.cmake
#   cmake -DCLANGXX=<clang++> -DCOMPILE_COMMANDS=<compile_commands.json> -DSCAN=<folder> -P ClangSyntaxCheck.cmake
# SCAN checks every source under the folder that uses what one compiler may take
# and the other not: compiler builtins, attributes, vector types and intrinsics,
# GCC's pragmas, inline assembly. A header that uses them is checked through the
# sources that include it. The files are found when the check runs, so a file
# that starts using them is checked from then on.

# The command line of one source, found directly or in its library's batch.
function(command_of source commandVar directoryVar)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    set(found FALSE)
    if(file STREQUAL source)
      set(found TRUE)
    elseif(file MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx$")
      # Compiled in a library's batch: the batch's command is the file's.
      file(READ "${file}" batch)
      string(FIND "${batch}" "\"${source}\"" at)
      if(at GREATER -1)
        set(found TRUE)
      endif()
    endif()
    if(found)
      string(JSON command GET "${commands}" ${index} command)
      string(JSON directory GET "${commands}" ${index} directory)
      set(${commandVar} "${command}" PARENT_SCOPE)
      set(${directoryVar} "${directory}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${commandVar} "" PARENT_SCOPE)
endfunction()

# The sources under a folder that use what is compiler-specific, directly or
# through a header of theirs.
function(sources_to_scan folder resultVar)
  set(pattern "__builtin_|__attribute__|_mm(256|512)?_[a-z]|intrin\\.h>|#pragma GCC|__asm|asm volatile|__int128")
  file(GLOB_RECURSE candidates "${folder}/*.cpp" "${folder}/*.h")
  set(sources)
  set(headers)
  foreach(candidate IN LISTS candidates)
    file(STRINGS "${candidate}" uses REGEX "${pattern}")
    if(uses)
      if(candidate MATCHES "\\.h$")
        file(RELATIVE_PATH relative "${folder}" "${candidate}")
        list(APPEND headers "${relative}")
      else()
        list(APPEND sources "${candidate}")
      endif()
    endif()
  endforeach()
  foreach(header IN LISTS headers)
    foreach(candidate IN LISTS candidates)
      if(candidate MATCHES "\\.cpp$")
        file(STRINGS "${candidate}" includes REGEX "#include \"${header}\"")
        if(includes)
          list(APPEND sources "${candidate}")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  set(${resultVar} "${sources}" PARENT_SCOPE)
endfunction()

file(READ "${COMPILE_COMMANDS}" commands)
if(DEFINED SCAN)
  sources_to_scan("${SCAN}" sources)
  if(NOT sources)
    message(FATAL_ERROR "nothing under ${SCAN} to check")
  endif()
else()
  set(sources "${SOURCE}")
endif()

set(refused)
foreach(source IN LISTS sources)
  command_of("${source}" command directory)
  if(command STREQUAL "")
    message(SEND_ERROR "${source} is not in ${COMPILE_COMMANDS}")
    list(APPEND refused "${source}")
    continue()
  endif()

  separate_arguments(arguments UNIX_COMMAND "${command}")
  set(flags)
  set(takeNext FALSE)
  foreach(argument IN LISTS arguments)
    if(takeNext)
      list(APPEND flags "${argument}")
      set(takeNext FALSE)
    elseif(argument STREQUAL "-isystem")
      list(APPEND flags "${argument}")
      set(takeNext TRUE)
    elseif(argument MATCHES "^-(I|D|W|std=)")
      list(APPEND flags "${argument}")
    endif()
  endforeach()

  # GCC's own warning switches are no concern of clang's.
  message(STATUS "clang: ${source}")
  execute_process(COMMAND "${CLANGXX}" -fsyntax-only ${flags} -Wno-unknown-warning-option "${source}"
    WORKING_DIRECTORY "${directory}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND refused "${source}")
  endif()
endforeach()

if(refused)
  list(JOIN refused "\n  " refusedText)
  message(FATAL_ERROR "clang refused:\n  ${refusedText}")
endif()
