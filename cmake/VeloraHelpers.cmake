# velora_add_library(NAME SOURCES ... DEPS ...)
# One static library per folder under src/, includes rooted at src/.
function(velora_add_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS})
endfunction()

# velora_add_test(NAME SOURCES ... LIBS ... LABELS ...)
# A GoogleTest executable registered with CTest. Tests find the vendor corpus
# through VELORA_TESTDATA_DIR and write scratch files below the build tree.
function(velora_add_test NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} velora_testsupport GTest::gtest GTest::gtest_main)
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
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
