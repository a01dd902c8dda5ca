set(TM_WARNINGS -Wall -Wextra -Wshadow)
if(TM_WERROR)
  list(APPEND TM_WARNINGS -Werror)
endif()
if(TM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TM_TSAN)
  if(TM_SANITIZE)
    message(FATAL_ERROR "TM_TSAN and TM_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The unit suites whose code runs on several threads: the ones a
# ThreadSanitizer build (TM_TSAN) builds and runs, labelled "threads"
# (the cluster suites among them too).
set(TM_THREADED_SUITES concurrent_test metrics_test logs_test confcenter_client_test kafkaplayuser_test kafkaplayuser_pipeline_test
  redis_pooled_client_test redis_holder_test redis_cluster_client_test redis_holder_cluster_test)

# tm_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]) — one static library per package;
# PRIVATE_DEPS are C libraries its public headers do not name.
function(tm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TM_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
endfunction()

# tm_executable(<name> SOURCES ... [DEPS ...]) — lands in <build>/bin.
function(tm_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
endfunction()

# tm_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [RUN_SERIAL] [RESOURCE_LOCK <name>]) — a GoogleTest binary in
# <build>/tests, run by CTest. RUN_SERIAL: each of its cases runs with no other test beside it; RESOURCE_LOCK: with
# no other test of that lock beside it.
# Labels of suites that only the default build runs: cluster, prometheus, bench, netns (network
# namespaces of their own, root needed); a cluster suite in TM_THREADED_SUITES runs under the tsan
# preset too.
function(tm_test name)
  cmake_parse_arguments(A "RUN_SERIAL" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(name IN_LIST TM_THREADED_SUITES)
    list(APPEND A_LABELS threads)
    if(TM_TSAN)
      # GCC 12's ThreadSanitizer cannot map its shadow memory on a kernel with
      # high vm.mmap_rnd_bits; without address randomization it always can.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "setarch;-R")
    endif()
  elseif(TM_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(properties TIMEOUT 600)
  if(A_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if(A_LABELS)
    # Given to gtest_discover_tests, a list of labels ends at its first one:
    # they are set on the discovered tests once CTest has read them.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# Adds every subdirectory of the current directory that has a CMakeLists.txt.
function(tm_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
