# Helpers shared by the subsystem folders and the tests.

# vistora_library(<name> SOURCES ... [LIBS ...])
# A static library named vistora_<name>, built from one subsystem folder.
# The repository root is on the include path, so headers are included as
# "core/DeviceInfo.h".
function(vistora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(vistora_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vistora_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vistora_${name} PUBLIC ${ARG_LIBS})
endfunction()

# vistora_test(<name> SOURCES ... LIBS ... [ENV ...] [HEAVY] [TIMEOUT <seconds>]
#              [CASES <function[:tag]> ...])
# One QtTest executable registered with ctest. HEAVY marks a test that runs
# live encoders or decoders (an RTSP server, several streams): ctest reserves
# cores for it so that parallel runs do not starve its real-time sources.
# TIMEOUT is ctest's limit for the whole program (default 300 s): a test that
# starts processes or peers gives one that fits its worst case on a loaded
# two-core machine. Each test runs with its own
# empty configuration directory so that no test reads another's files or the
# user's real settings, and without a session bus so that no test stores a
# key in the user's real keyring. CASES runs the program once per case
# instead (a test function, or one row of it), each run a ctest entry of its
# own named <name>_<case> with a configuration directory of its own, so that
# cases that wait minutes on real time run side by side; TIMEOUT is then each
# case's.
function(vistora_test name)
  cmake_parse_arguments(ARG "HEAVY" "TIMEOUT" "SOURCES;LIBS;ENV;CASES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VISTORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  set(entries ${name})
  set(commands ${name})
  if(ARG_CASES)
    set(entries "")
    set(commands "")
    foreach(case IN LISTS ARG_CASES)
      string(MAKE_C_IDENTIFIER "${name}_${case}" entry)
      list(APPEND entries ${entry})
      list(APPEND commands "${case}")
    endforeach()
  endif()
  foreach(entry case IN ZIP_LISTS entries commands)
    if(ARG_CASES)
      add_test(NAME ${entry} COMMAND ${name} "${case}")
    else()
      add_test(NAME ${entry} COMMAND ${name})
    endif()
    set(config_dir ${CMAKE_CURRENT_BINARY_DIR}/config/${entry})
    set_tests_properties(${entry} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "VISTORA_CONFIG_DIR=${config_dir};LC_ALL=C.UTF-8;DBUS_SESSION_BUS_ADDRESS=;${ARG_ENV}")
    if(ARG_HEAVY)
      set_tests_properties(${entry} PROPERTIES PROCESSORS 4)
    endif()
  endforeach()
endfunction()
