# Adds every direct subfolder of the current source folder that holds a CMakeLists.txt,
# in name order, so that new components join the build without editing their parent.
function(vornak_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vornak_gtest(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(vornak_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Helpers shared by tests of several parts (tests/unit/common).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# vornak_node_test(<name> <file> [LABELS ...] [TIMEOUT s] [PROCESSORS n] [RESOURCE_LOCK ...]): a
# Node test-runner file registered with CTest. Such a file drives a browser (Chromium and its
# helper processes), so CTest counts it as 2 of the processors it runs tests on unless told
# otherwise; RESOURCE_LOCK names what the test must have to itself.
function(vornak_node_test name file)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1500)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS pages)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 2)
  endif()
  add_test(NAME ${name} COMMAND node --test --test-reporter=spec ${file}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS}
    ENVIRONMENT "VORNAK_BUILD_DIR=${PROJECT_BINARY_DIR};VORNAK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# vornak_aggregate_target(<name> <folder>): a target that builds every target defined in the folder
# and the folders below it. tests/ and bench/ stay out of `all`, so that building the programs
# does not wait for them; vornak_tests and vornak_benchmarks build them.
function(vornak_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vornak_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vornak_aggregate_target name dir)
  vornak_targets_below(${dir} targets)
  add_custom_target(${name})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${name} ${target})
    endif()
  endforeach()
endfunction()
