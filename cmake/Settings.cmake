# Compile settings every target of the project shares.
add_library(tvd_settings INTERFACE)
target_compile_features(tvd_settings INTERFACE cxx_std_20)
target_compile_options(tvd_settings INTERFACE -Wall -Wextra)
# CI builds with TVD_WERROR=ON (scripts/setup.sh passes the environment's TVD_WERROR=1).
option(TVD_WERROR "Treat compiler warnings as errors" OFF)
if(TVD_WERROR)
  target_compile_options(tvd_settings INTERFACE -Werror)
endif()
target_compile_definitions(tvd_settings INTERFACE
  TVD_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  TVD_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  TVD_VERSION_RELEASE=${PROJECT_VERSION_PATCH}
  TVD_VERSION_BUILD=${PROJECT_VERSION_TWEAK}
  TVD_SHARE_DIR="${CMAKE_INSTALL_FULL_DATADIR}/TovelVideoDownload")
target_include_directories(tvd_settings INTERFACE ${CMAKE_SOURCE_DIR})

# tvd_add_test(NAME SOURCES... LIBS ... [LABELS ...]): one Qt Test executable run by ctest. The
# label engine marks the tests without windows that the ThreadSanitizer build runs (ctest -L engine);
# the target tvd_engine_tests builds just those (and the programs they start).
add_custom_target(tvd_engine_tests)
function(tvd_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tvd_settings tvd_test_support Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  # Players, converters and probes load the media module beside the test.
  if(TARGET tvd_gui_media)
    add_dependencies(${name} tvd_gui_media)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;TVD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TVD_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if("engine" IN_LIST T_LABELS)
    add_dependencies(tvd_engine_tests ${name})
  endif()
endfunction()
