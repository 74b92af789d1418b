# Builds the library twice more, one after the other, and compares the bytes with the file
# the Windows tree ships:
#   tree a: the same sources, another build folder;
#   tree b: a copy of the sources in another folder, a build folder of another length.
#   cmake -DSOURCE_DIR=<dir> -DWORK_DIR=<dir> -DBUILD_TYPE=<type> -DLIBRARY=<shipped .sem>
#         -P check_reproducible.cmake
# JOBS in the environment sets the build's parallelism, as for scripts/build.sh.
cmake_minimum_required(VERSION 3.20)

if(DEFINED ENV{JOBS})
  set(jobs $ENV{JOBS})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}")
  endif()
endfunction()

function(build_library source binary)
  run(${CMAKE_COMMAND} -S ${source} -B ${binary}
    -DCMAKE_TOOLCHAIN_FILE=${source}/cmake/toolchain-mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  run(${CMAKE_COMMAND} --build ${binary} --target ombrelune_sem -j ${jobs})
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

# The copy leaves out hidden entries, build/, dist/ and whatever folder holds this tree.
set(copy "${WORK_DIR}/elsewhere/sources-in-another-folder")
file(RELATIVE_PATH inside "${SOURCE_DIR}" "${WORK_DIR}")
string(REGEX REPLACE "/.*" "" build_entry "${inside}")
file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^\\." OR entry MATCHES "^(build|dist)$" OR entry STREQUAL build_entry)
    continue()
  endif()
  file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${copy}")
endforeach()

set(tree_a "${WORK_DIR}/a")
set(tree_b "${WORK_DIR}/elsewhere/b-a-build-folder-with-a-longer-name")
build_library("${SOURCE_DIR}" "${tree_a}")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)
build_library("${copy}" "${tree_b}")

set(problems "")
foreach(suffix IN ITEMS "" ".debug")
  file(SHA256 "${LIBRARY}${suffix}" shipped)
  foreach(tree IN ITEMS tree_a tree_b)
    set(file "${${tree}}/dist/Ombrelune-Arc2.sem${suffix}")
    file(SHA256 "${file}" hash)
    if(NOT hash STREQUAL shipped)
      string(APPEND problems "  ${file}: ${hash}\n    differs from ${LIBRARY}${suffix}: ${shipped}\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "not reproducible (trees kept in ${WORK_DIR}):\n${problems}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "the library and its debug file are the same bytes from three builds")
