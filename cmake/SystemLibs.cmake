# C and C++ libraries from the Debian -dev packages the set-up step installs.
find_package(ZLIB REQUIRED)
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY NAMES zstd REQUIRED)
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
find_library(XXHASH_LIBRARY NAMES xxhash REQUIRED)

add_library(tessmar::system_libs INTERFACE IMPORTED)
target_include_directories(tessmar::system_libs INTERFACE ${ZSTD_INCLUDE_DIR} ${XXHASH_INCLUDE_DIR})
target_link_libraries(tessmar::system_libs INTERFACE ZLIB::ZLIB ${ZSTD_LIBRARY} ${XXHASH_LIBRARY})

# libyaml reads YAML documents (Debian libyaml-dev), linked statically so
# the extension does not need it where it is installed. Debian's libzstd.a
# is not position-independent and its libxxhash.a lacks the XXH3 dispatch
# entries, so those two stay shared.
find_package(PkgConfig REQUIRED)
pkg_check_modules(YAML REQUIRED yaml-0.1)
find_library(YAML_STATIC_LIBRARY NAMES libyaml.a yaml REQUIRED HINTS ${YAML_LIBRARY_DIRS})
target_include_directories(tessmar::system_libs INTERFACE ${YAML_INCLUDE_DIRS})
target_link_libraries(tessmar::system_libs INTERFACE ${YAML_STATIC_LIBRARY})

# libdeflate (Debian libdeflate-dev) gives the zip CRC-32, faster than zlib's
# crc32 with the same values. (Its inflate accepts some streams zlib refuses,
# so zlib decodes every member, whole or in pieces, and both agree.) Linked
# shared, like libzstd, and only by the core library.
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# The flatbuffers runtime reads IPC message tables by field position
# (Debian libflatbuffers-dev, headers only).
find_path(FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)
target_include_directories(tessmar::system_libs INTERFACE ${FLATBUFFERS_INCLUDE_DIR})

# OpenSSL's libcrypto (Debian libssl-dev) gives the MD5 and SHA-256 digests of
# customer keys, the signing digests and the DER check of bundle certificates.
# Linked shared, as libcurl's TLS loads it anyway, and named before the Arrow
# libraries (see CMakeLists.txt): pyarrow's libparquet carries OpenSSL symbols
# of its own, and libcrypto's calls into itself must find libcrypto first.
# A build folder configured when it was linked statically forgets that choice.
if(OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$")
  unset(OPENSSL_CRYPTO_LIBRARY CACHE)
endif()
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(tessmar::system_libs INTERFACE OpenSSL::Crypto)

# libcurl (Debian libcurl4-openssl-dev) carries the object stores' HTTP:
# connection pools, TLS and proxies. Linked shared; the wheel repair copies it
# and the libraries it needs beside the extension.
find_package(CURL 7.88 REQUIRED)
target_link_libraries(tessmar::system_libs INTERFACE CURL::libcurl)
