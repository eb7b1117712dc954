# velora_add_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder under src/, includes rooted at src/. DEPS are the libraries its
# headers include, PRIVATE_DEPS those only its sources use.
function(velora_add_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# velora_add_test(NAME SOURCES ... LIBS ... LABELS ... [ONE_PROCESS])
# A GoogleTest executable whose cases CTest lists one by one (NAME.Suite.Case), each run in a
# process of its own. ONE_PROCESS keeps the program one CTest test, for programs whose global
# environment (peers started once for every case) would otherwise start again for each case.
# Tests find the vendor corpus through VELORA_TESTDATA_DIR and write scratch files below the
# build tree.
include(GoogleTest)
function(velora_add_test NAME)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} velora_testsupport GTest::gtest GTest::gtest_main)
  if(ARG_ONE_PROCESS)
    add_test(NAME ${NAME} COMMAND ${NAME})
    set_tests_properties(${NAME} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
  else()
    # Listed when ctest runs rather than after each link, so a build never runs the tests; the
    # sanitizer build lists slowly. The cases of one program share its day's log file beside it
    # (the tests read what they logged): they run one at a time, other programs beside them.
    gtest_discover_tests(${NAME} TEST_PREFIX "${NAME}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600 RESOURCE_LOCK ${NAME})
  endif()
endfunction()

# velora_add_gui_test(NAME SOURCES ... LIBS ...)
# A Qt Test executable on the offscreen platform, labelled gui; needs no display.
function(velora_add_gui_test NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  set_target_properties(${NAME} PROPERTIES AUTOMOC ON)
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} velora_testsupport Qt6::Test Qt6::Widgets)
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES LABELS gui TIMEOUT 600
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_FONTDIR=/usr/share/fonts/truetype")
endfunction()

# velora_add_fuzzer(NAME SOURCES ... DEPS ... [INPUTS folder...])
# A libFuzzer target whose sources define LLVMFuzzerTestOneInput. With
# VELORA_FUZZ it is linked with libFuzzer; in a test build the same sources
# make NAME_replay, a CTest test that runs every input kept under
# tests/fuzz/regressions/NAME and tests/fuzz/seeds/NAME, and in the INPUTS
# folders, through them.
function(velora_add_fuzzer NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INPUTS" ${ARGN})
  if(VELORA_FUZZ)
    add_executable(${NAME} ${ARG_SOURCES})
    target_link_libraries(${NAME} PRIVATE ${ARG_DEPS})
    target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
    if(TARGET velora_fuzzers)
      add_dependencies(velora_fuzzers ${NAME})
    endif()
  else()
    add_executable(${NAME}_replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    target_link_libraries(${NAME}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${NAME}_replay
             COMMAND ${NAME}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${NAME}
                     ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds/${NAME} ${ARG_INPUTS})
    set_tests_properties(${NAME}_replay PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
endfunction()
