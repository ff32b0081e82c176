# Fails when a lower layer of the native tree includes a higher one: the platform never includes
# the application (src/), and the domain cores (lib/) include neither their command plugins
# (plugins/) nor the application. A core that leans upwards can no longer be built, tested or
# reused without what sits on top of it. Run as: cmake -DROOT=<tree> -P check_include_layers.cmake
set(rules
  "platform|src"
  "lib|plugins"
  "lib|src")
set(found "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 above)
  file(GLOB_RECURSE files "${ROOT}/${layer}/*.c" "${ROOT}/${layer}/*.cc" "${ROOT}/${layer}/*.cpp"
       "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.hpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${above}/")
    foreach(hit IN LISTS hits)
      file(RELATIVE_PATH rel "${ROOT}" "${file}")
      string(STRIP "${hit}" hit)
      string(APPEND found "  ${rel}: ${hit}  (${layer}/ must not include ${above}/)\n")
    endforeach()
  endforeach()
endforeach()
if(NOT found STREQUAL "")
  message(FATAL_ERROR "Includes that cross the layers upwards:\n${found}")
endif()
