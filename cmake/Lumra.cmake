# One static library per folder. Sources are globbed so adding a file needs no
# CMake edit. DEPS are the library's own (PRIVATE); PUBLIC_DEPS are only what
# its public headers include, so a neighbour's outside include paths reach no
# library that did not ask for them. A room's tests link the room's DEPS too.
#
#   Foo.cpp            library source
#   FooTest.cpp        unit test (no Qt)          label "unit"
#   FooUiTest.cpp      test on Qt's offscreen platform  label "ui"
#   FooDesktopTest.cpp test under Xvfb and friends     label "desktop"
#   FooE2eTest.cpp     the app run as a user would    label "e2e"
#   FooBench.cpp       benchmark, built but never run by ./dev test
# Registers a test program's tests with CTest under a label and a time limit.
# Every test program goes through here: the discovered tests' properties split
# a ";" list, so a test gets one environment variable only; the source and
# build folders (and the helper's path) are compiled into tests/support and
# the test programs instead.
function(lumra_discover_tests target label timeout)
  # Assertions in the tests and in the headers they compile stay alive.
  target_compile_options(${target} PRIVATE -UNDEBUG)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS ${label} TIMEOUT ${timeout}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

function(lumra_library name)
  cmake_parse_arguments(L "" "" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "(Test|Bench)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(L_PUBLIC_DEPS)
      target_link_libraries(${name} PUBLIC ${L_PUBLIC_DEPS})
    endif()
    if(L_DEPS)
      target_link_libraries(${name} PRIVATE ${L_DEPS})
    endif()
  else()
    # Headers only: whoever includes them needs what they need.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_DEPS} ${L_DEPS})
  endif()

  foreach(kind unit ui desktop e2e)
    set(tests ${all})
    if(kind STREQUAL "unit")
      list(FILTER tests INCLUDE REGEX "Test\\.cpp$")
      list(FILTER tests EXCLUDE REGEX "(Ui|Desktop|E2e)Test\\.cpp$")
      set(suffix tests)
    elseif(kind STREQUAL "ui")
      list(FILTER tests INCLUDE REGEX "UiTest\\.cpp$")
      set(suffix ui_tests)
    elseif(kind STREQUAL "desktop")
      list(FILTER tests INCLUDE REGEX "DesktopTest\\.cpp$")
      set(suffix desktop_tests)
    else()
      list(FILTER tests INCLUDE REGEX "E2eTest\\.cpp$")
      set(suffix e2e_tests)
    endif()
    if(tests)
      add_executable(${name}_${suffix} ${tests})
      set_target_properties(${name}_${suffix} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      target_link_libraries(${name}_${suffix} PRIVATE ${name} ${L_DEPS} ${L_TEST_DEPS} lumra_testsupport lumra_testfaults
                            GTest::gmock GTest::gtest)
      if(kind STREQUAL "ui")
        target_link_libraries(${name}_${suffix} PRIVATE lumra_testsupport_qt)
      else()
        target_link_libraries(${name}_${suffix} PRIVATE GTest::gtest_main)
      endif()
      lumra_discover_tests(${name}_${suffix} ${kind} 600)
    endif()
  endforeach()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Bench.cpp)
  foreach(bench ${benches})
    get_filename_component(bname ${bench} NAME_WE)
    add_executable(${bname} ${bench})
    set_target_properties(${bname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(${bname} PRIVATE ${name} ${L_DEPS} ${L_TEST_DEPS} lumra_testsupport)
  endforeach()
endfunction()

# A private module: a shared object the program loads on first use from
# <prefix>/lib/lumra (platform/system/PrivateModule.h), so the large libraries
# it links are not loaded at start-up. Built where it is installed, relative
# to bin/; only its C entry point is exported, so its own copies of shared
# code never meet the program's.
set(LUMRA_MODULE_DIR ${CMAKE_BINARY_DIR}/lib/lumra)
function(lumra_module name)
  cmake_parse_arguments(M "" "OUTPUT" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${M_DEPS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${M_OUTPUT}
    LIBRARY_OUTPUT_DIRECTORY ${LUMRA_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT LUMRA_SANITIZE)
    # Every symbol it needs is linked in or comes from its libraries.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION lib/lumra)
endfunction()
