# Manual pages and bash completions made from each program's --help text at build
# time (cmake/help_pages.py), so neither can drift from the program.
set(LZ_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
set(LZ_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completions)
add_custom_target(lz_manual_pages ALL)

# lz_manual_page(target SUMMARY text [VERSION_STRING text]): NAME.1 and the completion
# for the program of target. VERSION_STRING stands in for a program without --version.
function(lz_manual_page target)
  cmake_parse_arguments(ARG "" "SUMMARY;VERSION_STRING" "" ${ARGN})
  set(page ${LZ_MAN_DIR}/${target}.1)
  set(completion ${LZ_COMPLETION_DIR}/${target})
  add_custom_command(OUTPUT ${page} ${completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LZ_MAN_DIR} ${LZ_COMPLETION_DIR}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/help_pages.py $<TARGET_FILE:${target}> ${target}
            "${ARG_SUMMARY}" "${ARG_VERSION_STRING}" ${page} ${completion}
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/cmake/help_pages.py
    COMMENT "Manual page and completion of ${target}"
    VERBATIM)
  add_custom_target(lz_manual_page_${target} DEPENDS ${page} ${completion})
  add_dependencies(lz_manual_pages lz_manual_page_${target})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endfunction()
