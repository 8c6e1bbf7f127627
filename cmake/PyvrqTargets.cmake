# Helpers shared by the subsystem folders.

# Warnings every target of the project gets.
add_library(pyvrq_options INTERFACE)
target_compile_options(pyvrq_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(pyvrq_options INTERFACE ${PROJECT_SOURCE_DIR})

# pyvrq_subsystem(<name> [EXCLUDE <files>...] [LIBS <libs>...]): a static
# library of every source file in the calling folder but the excluded ones
# (names in the folder), named pyvrq_<name>.
function(pyvrq_subsystem name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(pyvrq_${name} STATIC ${sources})
  target_link_libraries(pyvrq_${name} PUBLIC pyvrq_options ${ARG_LIBS})
endfunction()

# pyvrq_host_surface(<target>...): the libraries a host of the module calls
# into. Every function they define outside an anonymous namespace, class
# members included, leaves the module as a dynamic symbol; inline functions
# stay hidden (a host that includes the header has them). The module binds
# its calls to its own definitions (module/CMakeLists.txt), so the compiler
# may inline and clone across them as it does with hidden ones.
function(pyvrq_host_surface)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endforeach()
endfunction()

# pyvrq_write_unity_groups(): for every target compiled in unity batches, a
# file unity-groups/<target>.txt in the build tree holding the target's
# source directory, then its sources, one a line (for
# tests/layers/check_unity_names.py). Called once, after every folder.
function(pyvrq_write_unity_groups)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(unity ${target} UNITY_BUILD)
      if(unity)
        file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/unity-groups/${target}.txt
             CONTENT "$<TARGET_PROPERTY:${target},SOURCE_DIR>\n$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\n>\n")
      endif()
    endforeach()
  endwhile()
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
