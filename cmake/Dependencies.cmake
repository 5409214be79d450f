# Every third-party library the tree uses, found once here.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json stacktrace_backtrace)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)

# Modest ships no pkg-config file.
find_library(MODEST_LIBRARY NAMES modest REQUIRED)
find_path(MODEST_INCLUDE_DIR NAMES modest/finder/finder.h REQUIRED)
add_library(modest UNKNOWN IMPORTED)
set_target_properties(modest PROPERTIES IMPORTED_LOCATION ${MODEST_LIBRARY}
                                        INTERFACE_INCLUDE_DIRECTORIES ${MODEST_INCLUDE_DIR})

find_library(BACKTRACE_LIBRARY NAMES backtrace
             HINTS /usr/lib/gcc/x86_64-linux-gnu/12 /usr/lib/gcc/x86_64-linux-gnu/${CMAKE_CXX_COMPILER_VERSION})

if(VELMOR_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VELMOR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
