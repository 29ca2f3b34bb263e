# Checks that clang accepts one source file, with the include paths, definitions,
# language level and warnings the build gives it (read from compile_commands.json):
# the macOS port builds with clang, this machine with GCC.
#   cmake -DCLANGXX=<clang++> -DCOMPILE_COMMANDS=<compile_commands.json> -DSOURCE=<file> -P ClangSyntaxCheck.cmake
file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  if(file STREQUAL SOURCE)
    string(JSON command GET "${commands}" ${index} command)
    string(JSON directory GET "${commands}" ${index} directory)
    break()
  endif()
endforeach()
if(NOT DEFINED command)
  message(FATAL_ERROR "${SOURCE} is not in ${COMPILE_COMMANDS}")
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

execute_process(COMMAND "${CLANGXX}" -fsyntax-only ${flags} "${SOURCE}"
  WORKING_DIRECTORY "${directory}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang refused ${SOURCE}")
endif()
