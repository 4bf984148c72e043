# lz_idl(target IDL file OUTPUT_HEADER h OUTPUT_TLB tlb) compiles an interface
# description into a C++ header and a type library file.
# The compiler is split into modules beside its driver; any of them changes the output.
file(GLOB LZ_IDLC_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../platform/com/idl/*.py)
function(lz_idl target)
  cmake_parse_arguments(ARG "" "IDL;OUTPUT_HEADER;OUTPUT_TLB" "" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUTPUT_HEADER} ${ARG_OUTPUT_TLB}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/platform/com/idl/idlc.py
            --header ${ARG_OUTPUT_HEADER} --tlb ${ARG_OUTPUT_TLB} ${ARG_IDL}
    DEPENDS ${ARG_IDL} ${LZ_IDLC_SOURCES}
    COMMENT "Compiling ${ARG_IDL}")
  add_custom_target(${target} DEPENDS ${ARG_OUTPUT_HEADER} ${ARG_OUTPUT_TLB})
endfunction()
