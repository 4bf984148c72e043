# lz_dialog_template(ID number DESCRIPTION file.dlg [PROPERTY name]) compiles a
# dialog description into template bytes and adds them, as resource type 5
# (RT_DIALOG) with that number, to the global resource list PROPERTY (default
# LZ_MODULE_RESOURCES, the module's table).
set(LZ_DIALOG_COMPILER ${CMAKE_CURRENT_LIST_DIR}/dialog_compiler.py CACHE INTERNAL "")
set(LZ_DIALOG_COMPILER_DEPENDS ${LZ_DIALOG_COMPILER} ${CMAKE_CURRENT_LIST_DIR}/window_styles.py
    ${CMAKE_CURRENT_LIST_DIR}/window_styles.txt CACHE INTERNAL "")
function(lz_dialog_template)
  cmake_parse_arguments(ARG "" "ID;DESCRIPTION;PROPERTY;OUTPUT_VARIABLE" "" ${ARGN})
  if(NOT ARG_PROPERTY)
    set(ARG_PROPERTY LZ_MODULE_RESOURCES)
  endif()
  get_filename_component(description ${ARG_DESCRIPTION} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/dialog_${ARG_ID}.bin)
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${LZ_DIALOG_COMPILER} ${description} ${out}
    DEPENDS ${description} ${LZ_DIALOG_COMPILER_DEPENDS}
    COMMENT "Compiling dialog template ${ARG_ID}")
  set_property(GLOBAL APPEND PROPERTY ${ARG_PROPERTY} "5:${ARG_ID}:${out}")
  if(ARG_OUTPUT_VARIABLE)
    set(${ARG_OUTPUT_VARIABLE} ${out} PARENT_SCOPE)
  endif()
endfunction()
