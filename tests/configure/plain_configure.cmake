# Configures the source tree the way anyone would without the project's scripts (no options at
# all) and checks that the program is compiled without the test hooks: a page script with the
# bridge's full access and the web inspector belong to the builds that scripts/setup makes.
#   cmake -DSOURCE=<tree> -DBINARY=<scratch folder> -DGENERATOR=<generator> -P plain_configure.cmake
file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
                RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a plain configure failed:\n${log}")
endif()

# The hooks are decided where the shell reads them.
file(READ "${BINARY}/compile_commands.json" commands)
file(REMOVE_RECURSE "${BINARY}")
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(checked 0)
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(NOT file MATCHES "/src/(app/run|base/test_hooks)\\.cpp$")
    continue()
  endif()
  string(JSON command GET "${commands}" ${i} command)
  if(NOT command MATCHES "-DVELMORA_TEST_BUILD=0( |$)")
    message(FATAL_ERROR "a plain configure compiles ${file} with the test hooks:\n${command}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(NOT checked EQUAL 2)
  message(FATAL_ERROR "found ${checked} of the 2 sources that decide the test hooks")
endif()
