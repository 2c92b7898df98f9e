# Helpers shared by the subsystem folders.

# Batched compiles (KRU_UNITY, off by default; CI's clean builds turn it on):
# a library's or a test program's files are compiled in batches of up to 16,
# each batch one compiler run that includes its files one after another, so the
# headers they share (GoogleTest, the fixtures, the engine's) are read and their
# inline code compiled once a batch instead of once a file. A file still
# reports errors, warnings and test failures under its own name and lines. The
# batches are the table cmake/unity_groups.cmake, written by
# scripts/unity-groups.py so that no two files of a batch define the same
# file-local name; a file the table does not name, or that has per-file
# definitions, is compiled on its own.
option(KRU_UNITY "Compile the libraries' and test programs' files in batches" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/unity_groups.cmake)
function(kru_unity target)
  if(NOT KRU_UNITY OR NOT DEFINED KRU_UNITY_GROUPS_${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A batch includes its .cpp files, so GCC takes them for headers and warns
  # where a type with external linkage (a test case) derives from a file-local
  # one (its fixture); compiled one by one the same files give no warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(entry IN LISTS KRU_UNITY_GROUPS_${target})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 stem)
    list(GET entry 1 group)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
      set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp PROPERTY UNITY_GROUP ${target}_${group})
    endif()
  endforeach()
endfunction()

# kru_library(<name> [PUBLIC dep...] [PRIVATE dep...] [DEPS dep...])
# One static library per subsystem folder, made of every .cpp/.c in the folder
# (not its subfolders). PUBLIC names the libraries its headers expose, PRIVATE
# those only its sources use; DEPS is the same as PUBLIC. A library names only
# libraries below it in the layer table of docs/build-layout.md (the `layers`
# test checks it). A folder with no sources yet gives an interface target so
# that dependents can already link it.
function(kru_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    kru_unity(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# kru_tests(<prefix> DEPS dep... [TSAN stem...] [ALONE stem...] [WHOLE_FILTER filter])
# The folder's *_test.cpp files link into one test program, test_<prefix>
# (one link per folder instead of one per file keeps a clean build short on a
# small machine); the files named after TSAN, which `make tsan` also runs,
# link into a second one, test_<prefix>_tsan. A file named after ALONE is a
# program of its own, test_<prefix>_<stem>: one that replaces a library
# routine with a recording one, which the folder's other tests must not get,
# or one whose reason its CMakeLists.txt gives. CTest still has one entry per
# GoogleTest case, so `ctest -R` selects single cases and every case runs in
# a process of its own; a failure names its file and line.
# Each program also has one CTest entry that runs it whole, whole.<program>
# (labels "whole" and the program's): every case in one process, shuffled
# with the fixed seed KRU_WHOLE_SEED, as the player loads scene after scene,
# makes and frees devices and effects in one process. State that one case
# leaves for another (a process-wide value a reset misses, a record freed
# while something points at it) shows there and not in the entries of single
# cases. `ctest -L whole` runs only these, `ctest -LE whole` all but these;
# `<program> --gtest_shuffle --gtest_random_seed=N` tries another order.
# WHOLE_FILTER, a GoogleTest filter, leaves out of the plain program's whole
# run the cases whose work all happens in a child process (a player they
# start): such a case leaves nothing in the test process for the next one,
# and its own entry already runs it.
# The sanitizer builds, whose runs are several times slower, have these
# entries only with KRU_WHOLE_TESTS=ON.
# A test case may take 300 s; the sanitizer builds run the same cases several
# times slower, so they get 900 s. A whole program gets 1,800 s (3,600 s).
# The Python interpreter the tests run their helper scripts with: the program
# itself, not a launcher found on PATH (a version-manager shim is a shell
# script that costs seconds a call on a busy machine).
find_package(Python3 COMPONENTS Interpreter)
set(KRU_PYTHON python3)
if(Python3_Interpreter_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE kru_python_program OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kru_python_rc)
  if(kru_python_rc EQUAL 0 AND EXISTS "${kru_python_program}")
    set(KRU_PYTHON ${kru_python_program})
  else()
    set(KRU_PYTHON ${Python3_EXECUTABLE})
  endif()
endif()

if(KRU_SANITIZE OR KRU_TSAN)
  set(KRU_TEST_TIMEOUT 900)
  set(KRU_WHOLE_TIMEOUT 3600)
else()
  set(KRU_TEST_TIMEOUT 300)
  set(KRU_WHOLE_TIMEOUT 1800)
endif()
# Programs whose whole run still fails on state one case leaves for another;
# their entries are listed by ctest as disabled until the leak is found.
# (A batched build registers the cases in another order than a build of one
# compile per file, so the same seed shuffles them differently.) None now.
set(KRU_WHOLE_NOT_YET)
set(KRU_WHOLE_SEED 7 CACHE STRING "The shuffle seed of the whole-program test entries (a number above 0)")
if(KRU_SANITIZE OR KRU_TSAN)
  option(KRU_WHOLE_TESTS "A whole-program test entry for each test program" OFF)
else()
  option(KRU_WHOLE_TESTS "A whole-program test entry for each test program" ON)
endif()

# KRU_TEST_PCH (CI's clean builds turn it on) gives the test programs one
# precompiled GoogleTest and GoogleMock (tests/CMakeLists.txt): their headers
# were up to two seconds of every test file's or batch's compile. Off by default: the compiler cache does
# not keep objects compiled against a precompiled header, which would make
# every development build compile its tests again.
option(KRU_TEST_PCH "Precompile the GoogleTest and GoogleMock headers of each test program" OFF)

# Test code is compiled with less optimisation and line tables only: it is
# most of what a clean build compiles, its failures name file and line
# through the test macros, and the libraries it tests keep the build type's
# flags. These options come after the build type's on the command line.
set(KRU_TEST_COMPILE_OPTIONS "-O1;-g1" CACHE STRING "Compile options of the test programs' own files")

function(kru_tests prefix)
  cmake_parse_arguments(ARG "" "WHOLE_FILTER" "DEPS;TSAN;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(SORT tests)
  foreach(stem IN LISTS ARG_TSAN ARG_ALONE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
      message(FATAL_ERROR "kru_tests(${prefix}): no ${stem}.cpp")
    endif()
  endforeach()
  # Each program: its target, its label and its sources. One label per test
  # (discovered tests cannot carry a list): "<prefix>", or "<prefix>_tsan";
  # ctest -L takes a regex, so -L <prefix> and -L tsan both select the second.
  set(programs plain tsan)
  set(plain_target test_${prefix})
  set(plain_label ${prefix})
  set(tsan_target test_${prefix}_tsan)
  set(tsan_label ${prefix}_tsan)
  set(plain_sources)
  set(tsan_sources)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    if(stem IN_LIST ARG_ALONE)
      list(APPEND programs ${stem})
      set(${stem}_target test_${prefix}_${stem})
      set(${stem}_label ${prefix})
      if(stem IN_LIST ARG_TSAN)
        set(${stem}_label ${prefix}_tsan)
      endif()
      set(${stem}_sources ${src})
    elseif(stem IN_LIST ARG_TSAN)
      list(APPEND tsan_sources ${src})
    else()
      list(APPEND plain_sources ${src})
    endif()
  endforeach()
  # tests_<prefix> builds every program of the folder (and the libraries they
  # link), so a build can be limited to named folders: `make asan ASAN_TESTS=...`.
  add_custom_target(tests_${prefix})
  foreach(kind IN LISTS programs)
    if(NOT ${kind}_sources)
      continue()
    endif()
    set(target ${${kind}_target})
    add_dependencies(tests_${prefix} ${target})
    set(labels ${${kind}_label})
    add_executable(${target} ${${kind}_sources})
    kru_unity(${target})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(KRU_TEST_PCH)
      target_precompile_headers(${target} REUSE_FROM kru_test_pch)
    endif()
    # Every test process works in a temporary folder of its own (tests/private_temp_dir.cpp).
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:kru_test_private_temp_dir>)
    # A case that dies of a signal is named on standard error (tests/crash_report.cpp).
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:kru_test_crash_report>)
    target_compile_options(${target} PRIVATE ${KRU_TEST_COMPILE_OPTIONS})
    # GCC 12 takes the move of a std::string built from a literal path and a
    # name for a copy past the small buffer's bounds or size (false reports
    # that come and go with the length of the build folder's path).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
    target_compile_definitions(${target} PRIVATE
      KRU_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KRU_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      KRU_PYTHON="${KRU_PYTHON}")
    foreach(src IN LISTS ${kind}_sources)
      set_property(SOURCE ${src} PROPERTY KRU_TEST_PROGRAM ${target})
    endforeach()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT ${KRU_TEST_TIMEOUT} LABELS "${labels}")
    # The whole program; a high cost starts it among the first, so that the
    # longest runs do not end a parallel run alone.
    if(KRU_WHOLE_TESTS)
      set(whole_filter)
      if(ARG_WHOLE_FILTER AND kind STREQUAL "plain")
        set(whole_filter --gtest_filter=${ARG_WHOLE_FILTER})
      endif()
      add_test(NAME whole.${target} COMMAND ${target} --gtest_shuffle --gtest_random_seed=${KRU_WHOLE_SEED}
               ${whole_filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(whole.${target} PROPERTIES TIMEOUT ${KRU_WHOLE_TIMEOUT} LABELS "whole;${labels}" COST 10000)
      if(target IN_LIST KRU_WHOLE_NOT_YET)
        set_tests_properties(whole.${target} PROPERTIES DISABLED TRUE)
      endif()
    endif()
  endforeach()
endfunction()

# kru_test_file(<stem> [DEFINITIONS def...] [LINK lib...] [DEPENDS target...])
# What one test file of the folder needs beyond the folder's DEPS: compile
# definitions for that file alone, libraries and build-order dependencies for
# the program that holds it. Call it after kru_tests.
function(kru_test_file stem)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;LINK;DEPENDS" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
  if(NOT EXISTS ${src})
    message(FATAL_ERROR "kru_test_file: no ${stem}.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_property(target SOURCE ${src} PROPERTY KRU_TEST_PROGRAM)
  if(NOT target)
    message(FATAL_ERROR "kru_test_file: ${stem}.cpp is in no test program (call kru_tests first)")
  endif()
  if(ARG_DEFINITIONS)
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS ${ARG_DEFINITIONS})
  endif()
  if(ARG_LINK)
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()

# kru_programs(<prefix> DEPS dep...): every .cpp in the folder is one program.
function(kru_programs prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB progs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src IN LISTS progs)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${prefix}_${stem} ${src})
    target_link_libraries(${prefix}_${stem} PRIVATE ${ARG_DEPS})
  endforeach()
endfunction()

# kru_embed_effect_texts(<library> <function> <output stem>): embeds every
# builtin_effects/*.fx of the folder into the library at build time, looked up
# by file name through `const char* <function>(const char* name)`.
function(kru_embed_effect_texts library function stem)
  file(GLOB texts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/builtin_effects/*.fx)
  list(SORT texts)
  list(JOIN texts "|" text_list)
  file(RELATIVE_PATH origin ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/builtin_effects)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  add_custom_command(OUTPUT ${source}
                     COMMAND ${CMAKE_COMMAND} "-DFILES=${text_list}" -DOUTPUT=${source}
                             -DFUNCTION=${function} -DORIGIN=${origin}
                             -P ${PROJECT_SOURCE_DIR}/cmake/embed_effect_texts.cmake
                     DEPENDS ${texts} ${PROJECT_SOURCE_DIR}/cmake/embed_effect_texts.cmake
                     COMMENT "Embedding the effect texts of ${origin}" VERBATIM)
  target_sources(${library} PRIVATE ${source})
endfunction()
