# SPDX-License-Identifier: MIT
# Builds each source folder of the library as an object library of its own, in the layer order of
# cmake/layers.txt, so that an include that points up a layer fails to compile.
#
# A folder does not see the source tree or include/ as a whole: it compiles against a tree of its
# own under ${CMAKE_BINARY_DIR}/layers/<folder>/ that holds symbolic links to its own files and to
# those of the folders below it (their source folders, for internal headers, and the installed
# headers they own), and nothing else. Its link dependencies name the same folders.
#
# Sets NRX_LAYERS (the library folders, lowest first) and NRX_LAYER_OBJECTS (their objects), and
# defines nrx_library_flags, the interface target through which every folder gets the library's
# compile settings (other parts of the build may add to it, e.g. the fuzzing instrumentation).

add_library(nrx_library_flags INTERFACE)
target_compile_features(nrx_library_flags INTERFACE cxx_std_20)
target_compile_definitions(nrx_library_flags INTERFACE NRX_BUILDING_LIBRARY)
target_compile_options(nrx_library_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/layers.txt nrx_layer_lines REGEX "^[0-9]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/layers.txt)

set(NRX_LAYERS)
foreach(line IN LISTS nrx_layer_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(POP_FRONT fields rank folder)
  set(nrx_rank_${folder} ${rank})
  set(headers)
  foreach(pattern IN LISTS fields)
    file(GLOB matched CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/include
         ${CMAKE_CURRENT_SOURCE_DIR}/include/${pattern})
    list(APPEND headers ${matched})
  endforeach()
  set(nrx_headers_${folder} ${headers})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${folder} AND NOT folder STREQUAL "tools")
    list(APPEND NRX_LAYERS ${folder})
  endif()
endforeach()

# Third-party libraries whose headers a folder includes.
set(nrx_deps_platform OpenSSL::Crypto ${CMAKE_DL_LIBS})
if(SYSTEMD_FOUND)
  list(APPEND nrx_deps_platform PkgConfig::SYSTEMD)
endif()
set(nrx_deps_filelog ZLIB::ZLIB)
set(nrx_deps_crypto OpenSSL::Crypto simdjson::simdjson)
set(nrx_deps_util simdjson::simdjson PkgConfig::PLIST)

set(NRX_LAYER_OBJECTS)
foreach(folder IN LISTS NRX_LAYERS)
  set(tree ${CMAKE_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  set(below)
  foreach(other IN LISTS NRX_LAYERS)
    if(other STREQUAL folder OR nrx_rank_${other} LESS nrx_rank_${folder})
      if(NOT other STREQUAL folder)
        list(APPEND below ${other})
      endif()
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${other} ${tree}/${other} SYMBOLIC)
      foreach(header IN LISTS nrx_headers_${other})
        get_filename_component(header_dir ${tree}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${header_dir})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/include/${header} ${tree}/${header} SYMBOLIC)
      endforeach()
    endif()
  endforeach()

  # The forwarding headers of the object model's old paths (cmake/Compat.cmake), for the folders
  # above it that still include those paths.
  if(NOT folder STREQUAL "object")
    foreach(header IN LISTS NRX_COMPAT_HEADERS)
      get_filename_component(header_dir ${tree}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${header_dir})
      file(CREATE_LINK ${NRX_COMPAT_INCLUDE_DIR}/${header} ${tree}/${header} SYMBOLIC)
    endforeach()
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  add_library(nrx_${folder} OBJECT ${sources})
  set_target_properties(nrx_${folder} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(nrx_${folder} PRIVATE ${tree})
  target_link_libraries(nrx_${folder} PRIVATE nrx_library_flags Threads::Threads ${nrx_deps_${folder}})
  foreach(other IN LISTS below)
    target_link_libraries(nrx_${folder} PRIVATE nrx_${other})
  endforeach()
  list(APPEND NRX_LAYER_OBJECTS $<TARGET_OBJECTS:nrx_${folder}>)
endforeach()
