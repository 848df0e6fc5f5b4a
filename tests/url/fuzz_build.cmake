# Configures the source tree with VORNAK_FUZZ=ON under both CMake generators that developers use
# (Makefiles and Ninja), builds the URL fuzz target in each and lets it run briefly from its seeds.
# Each generator keeps its build folder under WORK_DIR, so later runs are incremental.
#
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<folder> [-DCXX=... -DCC=... -DLAUNCHER=... -DUNICODE_DATA_DIR=...]
#         -P fuzz_build.cmake
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(cache_args -DVORNAK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(CXX)
  list(APPEND cache_args -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(CC)
  list(APPEND cache_args -DCMAKE_C_COMPILER=${CC})
endif()
if(LAUNCHER)
  list(APPEND cache_args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()
if(UNICODE_DATA_DIR)
  list(APPEND cache_args -DVORNAK_UNICODE_DATA_DIR=${UNICODE_DATA_DIR})
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

foreach(generator "Unix Makefiles" "Ninja")
  string(MAKE_C_IDENTIFIER "${generator}" name)
  set(dir ${WORK_DIR}/${name})
  run("${generator}: configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${generator} ${cache_args})
  run("${generator}: build fuzz_url" ${CMAKE_COMMAND} --build ${dir} --target fuzz_url -j2)
  # New inputs go to a corpus folder of the check, never into the seeds.
  file(REMOVE_RECURSE ${dir}/check-corpus)
  file(MAKE_DIRECTORY ${dir}/check-corpus)
  run("${generator}: run fuzz_url" ${dir}/platform/url/fuzz/bin/fuzz_url -seed=1 -runs=2000 -max_len=256
      ${dir}/check-corpus ${SOURCE_DIR}/platform/url/fuzz/seeds)
  message(STATUS "${generator}: fuzz_url built and ran")
endforeach()
