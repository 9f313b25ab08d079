# The library's layers as CMake object libraries, one per folder, in the
# order of cmake/layers.txt (also read by tests/layers/check_layers.py).
#
# quarn_layer(<folder> <sources>...) makes quarn_<folder>, which links the
# layers below its own and nothing else. Each layer's headers are reached
# through an include root of its own in the build tree that holds only that
# folder, so an include of a layer above or beside it does not compile.
# The sources of every layer also collect, as absolute paths, in the global
# property QUARN_LIBRARY_SOURCES (for builds that compile them once more, as
# the fuzz targets do).
#
# quarn_test_hooks(<folder> <sources>...) makes quarn_<folder>_hooks: code of
# the layer that only the tests and the fuzz targets use (read-only looks at
# its state, set-ups of it). quarn_static carries it, the shipped library
# does not. Its sources collect in QUARN_TEST_HOOK_SOURCES, the layers that
# have one in QUARN_TEST_HOOK_LAYERS.

file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt quarn_layer_lines REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
set(QUARN_LAYERS "")
set(quarn_below "")
foreach(line IN LISTS quarn_layer_lines)
  string(REGEX REPLACE "[ \t]+" ";" names "${line}")
  foreach(name IN LISTS names)
    set(QUARN_LAYER_BELOW_${name} ${quarn_below})
  endforeach()
  list(APPEND QUARN_LAYERS ${names})
  list(APPEND quarn_below ${names})
endforeach()

function(quarn_layer_target target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  quarn_warnings(${target})
  # GCC writes a memset or memcpy whose size it can bound below 8 KB as
  # `rep stos`/`rep movs`, three to four times slower than the C library's
  # own on the machines measured (a record's kilobyte of zeros: 35-50 ns
  # against 11-13); small fixed sizes stay inline either way.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86|AMD64|amd64|i.86")
    target_compile_options(${target} PRIVATE -mmemset-strategy=libcall:-1:noalign
                                             -mmemcpy-strategy=libcall:-1:noalign)
  endif()
endfunction()

function(quarn_test_hooks name)
  add_library(quarn_${name}_hooks OBJECT ${ARGN})
  target_link_libraries(quarn_${name}_hooks PUBLIC quarn_${name})
  quarn_layer_target(quarn_${name}_hooks)
  set_property(GLOBAL APPEND PROPERTY QUARN_TEST_HOOK_LAYERS ${name})
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QUARN_TEST_HOOK_SOURCES ${source})
  endforeach()
endfunction()

function(quarn_layer name)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  add_library(quarn_${name} OBJECT ${ARGN})
  target_include_directories(quarn_${name} PUBLIC ${root} ${CMAKE_SOURCE_DIR}/include)
  foreach(below IN LISTS QUARN_LAYER_BELOW_${name})
    target_link_libraries(quarn_${name} PUBLIC quarn_${below})
  endforeach()
  quarn_layer_target(quarn_${name})
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QUARN_LIBRARY_SOURCES ${source})
  endforeach()
endfunction()
