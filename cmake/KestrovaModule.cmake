# One static library per module, its tests beside it.
#
#   kestrova_library(NAME <target> SRCS ... [DEPS ...])   # also kestrova::<name>
#   kestrova_test(NAME <target> SRCS ... [DEPS ...])
#
# Every module includes from the repository root ("runtime/TaskScope.hpp") and
# names the modules it uses by their alias, kestrova::<name>: a misspelt alias
# fails at configure time instead of linking a missing library.

# Warning flags shared by libraries, tests and tools; KESTROVA_WERROR (on in
# CI) makes them errors.
option(KESTROVA_WERROR "Treat warnings as errors" OFF)
add_library(kestrova_warnings INTERFACE)
add_library(kestrova::warnings ALIAS kestrova_warnings)
target_compile_options(kestrova_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${KESTROVA_WERROR}>:-Werror>)

function(kestrova_alias_of TARGET OUT)
  string(REGEX REPLACE "^kestrova_" "" short ${TARGET})
  set(${OUT} kestrova::${short} PARENT_SCOPE)
endfunction()

function(kestrova_library)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SRCS})
  kestrova_alias_of(${ARG_NAME} alias)
  add_library(${alias} ALIAS ${ARG_NAME})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE kestrova::warnings)
endfunction()

function(kestrova_test)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} kestrova::warnings GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
