# lz_add_resources(target OUTPUT name ENTRIES "TYPE:ID:file" ...) embeds files as
# the module's resource table (exported as LzModuleResources). TYPE and ID are
# numbers or names; file paths may be generated.
function(lz_add_resources target)
  cmake_parse_arguments(ARG "" "OUTPUT" "ENTRIES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT}.cpp)
  set(deps)
  foreach(entry ${ARG_ENTRIES})
    string(REGEX REPLACE "^[^:]*:[^:]*:" "" file "${entry}")
    list(APPEND deps ${file})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_resources.py ${out} ${ARG_ENTRIES}
    DEPENDS ${deps} ${CMAKE_SOURCE_DIR}/cmake/embed_resources.py
    COMMENT "Embedding resources of ${target}")
  target_sources(${target} PRIVATE ${out})
endfunction()
