# Fails when the release program carries a test double or a test hook: a fake linked into the
# program could answer in place of the real desktop, device or file system. Run as:
# cmake -DNM=<nm> -DPROGRAM=<kestrin> -P check_no_test_fakes.cmake
execute_process(COMMAND ${NM} -C --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "nm could not list the symbols of ${PROGRAM}")
endif()
string(REGEX MATCHALL
       "[^\n]*(::testing::|Fake[A-Z][A-Za-z]*|MemorySecretStore|FaultFs|test_hooks)[^\n]*"
       hits "${symbols}")
if(hits)
  list(LENGTH hits count)
  list(SUBLIST hits 0 20 shown)
  list(JOIN shown "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} holds ${count} test symbols, among them:\n  ${shown}")
endif()
