# Helpers shared by the subsystem folders.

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
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# kru_tests(<prefix> DEPS dep... [TSAN stem...])
# Every *_test.cpp in the folder becomes its own test executable (so one
# subsystem's half-written test never stops another's from building), run
# through CTest with one entry per GoogleTest case.
# A test case may take 300 s; the sanitizer builds run the same cases several
# times slower (the package cut-at-every-byte cases most), so they get 900 s.
if(KRU_SANITIZE OR KRU_TSAN)
  set(KRU_TEST_TIMEOUT 900)
else()
  set(KRU_TEST_TIMEOUT 300)
endif()

function(kru_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;TSAN" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(target test_${prefix}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      KRU_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KRU_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    # One label per test (discovered tests cannot carry a list): "<prefix>", or
    # "<prefix>_tsan" for tests also run by `make tsan`; ctest -L takes a regex,
    # so -L <prefix> and -L tsan both select them.
    set(labels ${prefix})
    if(stem IN_LIST ARG_TSAN)
      set(labels ${prefix}_tsan)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT ${KRU_TEST_TIMEOUT} LABELS "${labels}")
  endforeach()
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
