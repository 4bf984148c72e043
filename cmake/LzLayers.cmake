# The one declaration of the tree's floors, layers and rooms: each names the folders
# (or file stems) it owns and the targets it uses. The targets below record it, and
# at the end of configuring it is written to <build>/layers.json, which the layer
# check (tests/layers) reads.

# lz_declare_layer(name [PATHS path...] [USES name...]) records a layer. PATHS are
# relative to the source root and default to the calling folder; USES names other
# layers, or a header of one that is all a layer may include of it.
function(lz_declare_layer name)
  cmake_parse_arguments(ARG "" "" "PATHS;USES" ${ARGN})
  if(NOT ARG_PATHS AND NOT name STREQUAL "lzplatform")
    file(RELATIVE_PATH ARG_PATHS ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_property(known GLOBAL PROPERTY LZ_LAYERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "layer ${name} is declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY LZ_LAYERS ${name})
  set_property(GLOBAL PROPERTY LZ_LAYER_PATHS_${name} ${ARG_PATHS})
  set_property(GLOBAL APPEND PROPERTY LZ_LAYER_USES_${name} ${ARG_USES})
endfunction()

function(lz_json_list out)
  set(items)
  foreach(item IN LISTS ARGN)
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(lz_write_layers)
  get_property(names GLOBAL PROPERTY LZ_LAYERS)
  set(entries)
  foreach(name IN LISTS names)
    get_property(paths GLOBAL PROPERTY LZ_LAYER_PATHS_${name})
    get_property(uses GLOBAL PROPERTY LZ_LAYER_USES_${name})
    # Libraries outside the tree (PkgConfig::PCRE) are no layers.
    list(FILTER uses EXCLUDE REGEX "::")
    lz_json_list(paths_json ${paths})
    lz_json_list(uses_json ${uses})
    list(APPEND entries "  \"${name}\": {\"paths\": ${paths_json}, \"uses\": ${uses_json}}")
  endforeach()
  list(JOIN entries ",\n" body)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layers.json CONTENT "{\n${body}\n}\n" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lz_write_layers)

# The platform library is every floor.
lz_declare_layer(lzplatform)

# lz_platform_part(target [USES target...] [LIBRARIES lib...] [PATHS path...]
# [SOURCES file...]) makes a floor or room of the platform: an OBJECT library whose
# objects go into lzplatform (an INTERFACE library when it is headers only), linked
# to the parts it uses, and declared as a layer.
function(lz_platform_part target)
  cmake_parse_arguments(ARG "" "" "USES;LIBRARIES;PATHS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} OBJECT ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_compile_definitions(${target} PRIVATE LZ_BUILDING_PLATFORM)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${target} PUBLIC ${ARG_USES} ${ARG_LIBRARIES})
    target_link_libraries(lzplatform PRIVATE ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_USES} ${ARG_LIBRARIES})
  endif()
  set(paths)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(path IN LISTS ARG_PATHS)
    cmake_path(SET full NORMALIZE "${here}/${path}")
    string(REGEX REPLACE "/$" "" full "${full}")
    list(APPEND paths ${full})
  endforeach()
  lz_declare_layer(${target} PATHS ${paths} USES ${ARG_USES})
endfunction()

# lz_crypt_room(name [USES part...] [LIBRARIES lib...] [PATHS path...] [SOURCES
# file...]) makes the room lzplatform_crypt_<name> of the crypt floor. USES names
# rooms as crypt_<room> and floors by their names; PATHS, relative to the calling
# folder ("." for itself), stand in for that folder.
function(lz_crypt_room name)
  cmake_parse_arguments(ARG "" "" "USES;LIBRARIES;PATHS;SOURCES" ${ARGN})
  list(TRANSFORM ARG_USES PREPEND lzplatform_)
  lz_platform_part(lzplatform_crypt_${name} USES ${ARG_USES} LIBRARIES ${ARG_LIBRARIES} PATHS ${ARG_PATHS}
    SOURCES ${ARG_SOURCES})
endfunction()
