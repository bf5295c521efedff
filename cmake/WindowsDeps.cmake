# Libraries of the Windows cross build that Debian has no mingw package for,
# compiled here with the cross compiler.

# libbz2: the library's seven sources from Debian's bzip2 source package, which
# scripts/setup-windows-deps fetches (never into the repository).
set(ZARN_BZIP2_SOURCE_DIR "${CMAKE_BINARY_DIR}/deps-src/bzip2" CACHE PATH
    "Sources of bzip2 (apt-get source bzip2) for the Windows build")
if(NOT EXISTS "${ZARN_BZIP2_SOURCE_DIR}/bzlib.c")
  message(FATAL_ERROR "No bzip2 sources in ${ZARN_BZIP2_SOURCE_DIR}: run scripts/setup-windows-deps ${CMAKE_BINARY_DIR}/deps-src")
endif()
enable_language(C)
add_library(zarnbz2 STATIC)
foreach(source blocksort huffman crctable randtable compress decompress bzlib)
  target_sources(zarnbz2 PRIVATE "${ZARN_BZIP2_SOURCE_DIR}/${source}.c")
endforeach()
target_include_directories(zarnbz2 SYSTEM PUBLIC "${ZARN_BZIP2_SOURCE_DIR}")
target_compile_options(zarnbz2 PRIVATE -w)
# bzlib.h declares DLL imports on Windows unless told the library is linked in;
# it also brings in windows.h, which then must not define min and max.
target_compile_definitions(zarnbz2 PUBLIC BZ_EXPORT NOMINMAX WIN32_LEAN_AND_MEAN)
add_library(BZip2::BZip2 ALIAS zarnbz2)

# libsodium (minisign signatures, SHA-256 of game files): every library source
# from Debian's libsodium source package, compiled directly as its own Visual
# Studio project does (no configure step). Without the HAVE_*INTRIN_H
# settings the SIMD variants compile to nothing and the portable C code runs.
set(ZARN_SODIUM_SOURCE_DIR "${CMAKE_BINARY_DIR}/deps-src/libsodium" CACHE PATH
    "Sources of libsodium (apt-get source libsodium) for the Windows build")
set(zarn_sodium_root "${ZARN_SODIUM_SOURCE_DIR}/src/libsodium")
if(NOT EXISTS "${zarn_sodium_root}/include/sodium/version.h.in")
  message(FATAL_ERROR "No libsodium sources in ${ZARN_SODIUM_SOURCE_DIR}: run scripts/setup-windows-deps ${CMAKE_BINARY_DIR}/deps-src")
endif()
set(VERSION 1.0.18)
set(SODIUM_LIBRARY_VERSION_MAJOR 10)
set(SODIUM_LIBRARY_VERSION_MINOR 3)
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# version.h is made beside its template, in the fetched sources (build tree).
configure_file("${zarn_sodium_root}/include/sodium/version.h.in"
               "${zarn_sodium_root}/include/sodium/version.h" @ONLY)
file(GLOB_RECURSE zarn_sodium_sources "${zarn_sodium_root}/*.c")
add_library(zarnsodium STATIC ${zarn_sodium_sources})
target_include_directories(zarnsodium SYSTEM PUBLIC "${zarn_sodium_root}/include")
target_include_directories(zarnsodium PRIVATE "${zarn_sodium_root}/include/sodium")
target_compile_definitions(zarnsodium PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1 CONFIGURED=1)
target_compile_options(zarnsodium PRIVATE -w -O2)
target_link_libraries(zarnsodium PUBLIC advapi32)
add_library(Sodium::Sodium ALIAS zarnsodium)

# libzstd's decoder (the launcher only decodes the chunks of an HTTP release):
# lib/common and lib/decompress from Debian's libzstd source package, in plain
# C (ZSTD_DISABLE_ASM: the x86-64 Huffman loop is a .S in the ELF calling
# convention), single-threaded.
set(ZARN_ZSTD_SOURCE_DIR "${CMAKE_BINARY_DIR}/deps-src/libzstd" CACHE PATH
    "Sources of zstd (apt-get source libzstd) for the Windows build")
if(NOT EXISTS "${ZARN_ZSTD_SOURCE_DIR}/lib/decompress/zstd_decompress.c")
  message(FATAL_ERROR "No libzstd sources in ${ZARN_ZSTD_SOURCE_DIR}: run scripts/setup-windows-deps ${CMAKE_BINARY_DIR}/deps-src")
endif()
file(GLOB zarn_zstd_sources "${ZARN_ZSTD_SOURCE_DIR}/lib/common/*.c" "${ZARN_ZSTD_SOURCE_DIR}/lib/decompress/*.c")
add_library(zarnzstd STATIC ${zarn_zstd_sources})
target_include_directories(zarnzstd SYSTEM PUBLIC "${ZARN_ZSTD_SOURCE_DIR}/lib")
target_compile_definitions(zarnzstd PRIVATE ZSTD_DISABLE_ASM)
target_compile_options(zarnzstd PRIVATE -w -O2)
add_library(zstd::libzstd ALIAS zarnzstd)

# GoogleTest from the sources that Debian's googletest package installs.
if(ZARN_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
