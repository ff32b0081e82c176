# Fails when the release program carries a test double or a test hook: a fake linked into the
# program could answer in place of the real desktop, device or file system. Run as:
# cmake -DNM=<nm> -DPROGRAM=<kestrin> -P check_no_test_fakes.cmake
# The symbols are searched by grep: CMake's own regex takes a minute over a list this long.
execute_process(COMMAND ${NM} -C --defined-only ${PROGRAM}
                COMMAND grep -c -v "^$"
                OUTPUT_VARIABLE count RESULTS_VARIABLE rcs)
list(GET rcs 0 rc)
if(NOT rc EQUAL 0 OR NOT count GREATER 0)
  message(FATAL_ERROR "nm could not list the symbols of ${PROGRAM}")
endif()
execute_process(COMMAND ${NM} -C --defined-only ${PROGRAM}
                COMMAND grep -E "::testing::|Fake[A-Z][A-Za-z]*|MemorySecretStore|FaultFs|test_hooks"
                OUTPUT_VARIABLE hits RESULTS_VARIABLE rcs)
list(GET rcs 1 grep_rc)
if(grep_rc GREATER 1)
  message(FATAL_ERROR "grep could not search the symbols of ${PROGRAM}")
endif()
if(NOT hits STREQUAL "")
  string(REGEX REPLACE "\n$" "" hits "${hits}")
  string(REPLACE ";" "," hits "${hits}")
  string(REPLACE "\n" ";" hits "${hits}")
  list(LENGTH hits count)
  list(SUBLIST hits 0 20 shown)
  list(JOIN shown "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} holds ${count} test symbols, among them:\n  ${shown}")
endif()
