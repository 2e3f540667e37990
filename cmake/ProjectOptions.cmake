# Warnings for our own targets (errors when QP_WERROR is on, as in scripts/ and CI), and the
# sanitizer flags for the whole build.

# Off by default: a packager's plain build must not fail on a new compiler's new warning.
option(QP_WERROR "Treat warnings in our own code as errors" OFF)

function(qp_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(QP_SANITIZE)
  string(REPLACE "," ";" _qp_sanitizers "${QP_SANITIZE}")
  set(_qp_san_flags "-fsanitize=${QP_SANITIZE}" -fno-omit-frame-pointer -g)
  if("undefined" IN_LIST _qp_sanitizers)
    list(APPEND _qp_san_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_qp_san_flags})
  add_link_options(${_qp_san_flags})
endif()

# Adds a GoogleTest executable and registers its tests with ctest. LABELS lets CI pick the
# concurrency tests for the ThreadSanitizer build.
function(qp_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  qp_target_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
