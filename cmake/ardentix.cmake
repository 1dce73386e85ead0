# ardentix_test(NAME SOURCES... LIBS lib...): one GoogleTest binary, each case a CTest test.
function(ardentix_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # Tests that build machines run the real ntsim binary.
  target_compile_definitions(${name} PRIVATE NTSIM_BIN="$<TARGET_FILE:ntsim>"
    TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} ntsim)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARDENTIX_TEST_ENV}")
endfunction()

# ardentix_library(NAME [DEPS lib...] [SYSTEM_LIBS lib...]): the library of one folder.
# Sources are the folder's *.cpp files (sub-folders included) except *_test.cpp and
# main.cpp; public headers live in the folder's include/. The folder's *_test.cpp
# files form the test binary NAME_tests.
function(ardentix_library name)
  cmake_parse_arguments(L "" "" "DEPS;SYSTEM_LIBS;TEST_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test\\.cpp|/main\\.cpp)$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_SYSTEM_LIBS})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    ardentix_test(${name}_tests SOURCES ${tests} LIBS ${name} ${L_TEST_LIBS} test_support)
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# Qt classes whose headers sit in the target's include folder: the meta-object
# compiler reads those headers. An existing build does not run it again when a
# header is added (its stamp does not depend on the list of headers), and the
# link then misses the new class's meta-object code, so a changed list drops
# the stamp.
function(ardentix_moc_headers target dir)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  target_sources(${target} PRIVATE ${headers})
  string(SHA1 digest "${headers}")
  if(NOT digest STREQUAL "${ARDENTIX_MOC_HEADERS_${target}}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    set(ARDENTIX_MOC_HEADERS_${target} "${digest}" CACHE INTERNAL "")
  endif()
endfunction()
