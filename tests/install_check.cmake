# Installs the build into a fresh staging root, as
# "make install DESTDIR=<root> PREFIX=/usr" does, and checks what arrived.
# Run with -DBUILD_DIR=<build tree> -DVERSION=<project version>.
set(root "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${root}")
set(ENV{DESTDIR} "${root}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f usr/bin/velmaro usr/share/man/man1/velmaro.1 usr/share/doc/velmaro/README.md
          usr/share/doc/velmaro/LICENSE)
  if(NOT EXISTS "${root}/${f}")
    message(FATAL_ERROR "not installed: /${f}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${root}" "${root}/*")
list(LENGTH installed count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "unexpected files installed: ${installed}")
endif()
file(READ "${root}/usr/share/man/man1/velmaro.1" page)
string(FIND "${page}" "\"velmaro ${VERSION}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the manual page does not name version ${VERSION}")
endif()
file(REMOVE_RECURSE "${root}")
