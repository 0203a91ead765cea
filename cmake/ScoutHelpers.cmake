# Helpers shared by the target folders. Each folder globs its own sources so that
# adding a file never means editing a list elsewhere.

# scout_collect_sources(<var> <dir>): the .h/.cpp/.ui/.qrc files of one folder (not recursive).
function(scout_collect_sources var dir)
  file(GLOB _src CONFIGURE_DEPENDS
       ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui ${dir}/*.qrc)
  set(${var} ${_src} PARENT_SCOPE)
endfunction()

# scout_deliverable(<name> LIBS ...): one shared library per deliverable folder.
# A folder without sources yet builds nothing.
function(scout_deliverable name)
  cmake_parse_arguments(D "" "" "LIBS" ${ARGN})
  scout_collect_sources(_src ${CMAKE_CURRENT_SOURCE_DIR})
  list(FILTER _src INCLUDE REGEX "\\.cpp$")
  if(NOT _src)
    return()
  endif()
  scout_collect_sources(_all ${CMAKE_CURRENT_SOURCE_DIR})
  set(_libs)
  foreach(lib IN LISTS D_LIBS)
    # deliverables that are not built yet are skipped
    if(TARGET ${lib})
      list(APPEND _libs ${lib})
    endif()
  endforeach()
  add_library(${name} SHARED ${_all})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${_libs} host_interfaces frame Qt5::Widgets)
endfunction()

# scout_test(<name> LIBS ... [SERIAL <gtest filter>]): one GoogleTest executable from
# tests/<name>/*.cpp. The tests that SERIAL matches run alone (RUN_SERIAL): they change what other
# tests running at once would meet, such as a throwaway server's globals.
function(scout_test name)
  cmake_parse_arguments(T "" "SERIAL" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _src)
    return()
  endif()
  foreach(lib IN LISTS T_LIBS)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  set(_exe tests_${name})
  add_executable(${_exe} ${_src})
  target_link_libraries(${_exe} PRIVATE ${T_LIBS} test_support GTest::gtest Qt5::Test)
  if(NOT T_SERIAL)
    gtest_discover_tests(${_exe}
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
    return()
  endif()
  gtest_discover_tests(${_exe}
    TEST_FILTER "-${T_SERIAL}"
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  gtest_discover_tests(${_exe}
    TEST_FILTER "${T_SERIAL}"
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
