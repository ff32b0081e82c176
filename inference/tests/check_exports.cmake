# Fails when a kernel-set object exports any symbol besides its table getter: a leaked inline
# function compiled for a newer instruction set could be picked for code that runs everywhere.
foreach(obj IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -g --defined-only ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REGEX REPLACE "[^\n]* stemnet_ops_[a-z0-9_]+\n" "" rest "${out}")
  string(STRIP "${rest}" rest)
  if(NOT rest STREQUAL "")
    message(FATAL_ERROR "${obj} exports more than its table:\n${rest}")
  endif()
endforeach()
