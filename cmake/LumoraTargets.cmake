# Helpers that keep each folder's CMakeLists to a few lines.

# Platform suffix files: foo_win.cpp builds only on Windows, foo_x11.cpp and
# foo_linux.cpp only on Linux; everything else everywhere.
function(lumora_platform_filter out)
  set(kept)
  foreach(f IN LISTS ARGN)
    if(WIN32 AND f MATCHES "_(x11|linux|wayland)\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_win\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# lumora_library(NAME DIR dir [RECURSE] [LIBS ...]): a static library of every
# source in DIR, public include root at the repository top.
function(lumora_library name)
  cmake_parse_arguments(A "RECURSE" "DIR" "LIBS" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  endif()
  lumora_platform_filter(srcs ${srcs})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# lumora_tests(NAME LABELS a [b ...] SOURCES ... LIBS ... [FIXTURES f]): one GoogleTest
# executable; each test case becomes its own CTest test carrying the labels and needing
# the CTest fixture f when given.
include(GoogleTest)
function(lumora_tests name)
  cmake_parse_arguments(A "" "TIMEOUT;FIXTURES" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(fixtures)
  if(A_FIXTURES)
    set(fixtures FIXTURES_REQUIRED ${A_FIXTURES})
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE lumora_testkit ${A_LIBS})
  # Fixtures are found from the source tree itself: __FILE__ may be relative to the build.
  target_compile_definitions(${name} PRIVATE LUMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT} ${fixtures})
  # Labels are set by a script that runs after discovery: the discovery script would
  # flatten a list of labels passed as a property.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# lumora_area_tests(AREA [LIBS ...] [FIXTURES f]): one test executable per *_test.cpp file
# of the calling folder, labelled AREA, so one broken file never stops the others building.
# A file may add labels with a first line "// labels: device broker".
function(lumora_area_tests area)
  cmake_parse_arguments(A "" "FIXTURES" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM helpers ${srcs})
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    set(labels ${area})
    file(STRINGS ${src} marker LIMIT_COUNT 1 REGEX "^// labels:")
    if(marker)
      string(REGEX REPLACE "^// labels:[ ]*" "" extra "${marker}")
      separate_arguments(extra)
      list(APPEND labels ${extra})
      list(REMOVE_DUPLICATES labels)
    endif()
    lumora_tests(${area}_${stem} LABELS ${labels} TIMEOUT 300
      SOURCES ${src} ${helpers} LIBS ${A_LIBS} FIXTURES ${A_FIXTURES})
  endforeach()
endfunction()

# lumora_test_helper(TARGET SOURCE file DEFINE MACRO [LIBS ...] FOR test ...): a small
# program the listed tests start as a second process; they find it through MACRO.
function(lumora_test_helper target)
  cmake_parse_arguments(A "" "SOURCE;DEFINE" "LIBS;FOR" ${ARGN})
  add_executable(${target} ${A_SOURCE})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  foreach(t IN LISTS A_FOR)
    if(TARGET ${t})
      add_dependencies(${t} ${target})
      target_compile_definitions(${t} PRIVATE ${A_DEFINE}="$<TARGET_FILE:${target}>")
    endif()
  endforeach()
endfunction()

# lumora_with_broker(test ...): the listed tests run the real broker in-process through
# the broker tests' harness.
function(lumora_with_broker)
  foreach(t IN LISTS ARGN)
    if(TARGET ${t})
      target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/broker/broker_harness.cpp)
      target_link_libraries(${t} PRIVATE $<TARGET_NAME_IF_EXISTS:lumora_broker_lib> Qt6::Test)
    endif()
  endforeach()
endfunction()
