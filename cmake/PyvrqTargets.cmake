# Helpers shared by the subsystem folders.

# Warnings every target of the project gets.
add_library(pyvrq_options INTERFACE)
target_compile_options(pyvrq_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(pyvrq_options INTERFACE ${PROJECT_SOURCE_DIR})

# pyvrq_subsystem(<name> [LIBS <libs>...]): a static library of every source
# file in the calling folder, named pyvrq_<name>.
function(pyvrq_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(pyvrq_${name} STATIC ${sources})
  target_link_libraries(pyvrq_${name} PUBLIC pyvrq_options ${ARG_LIBS})
endfunction()

# pyvrq_gtest(<name> LIBS <libs>...): one GoogleTest program of every test
# source in the calling folder.
function(pyvrq_gtest name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
