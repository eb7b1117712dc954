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
