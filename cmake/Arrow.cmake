# Arrow C++ comes from the pyarrow wheel: headers and versioned shared
# libraries, no CMake package files. Link the versioned files directly so the
# build never writes symlinks into site-packages.
find_package(Python 3.11 COMPONENTS Interpreter REQUIRED)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import pyarrow as pa; print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pa_out OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" _pa_out "${_pa_out}")
list(GET _pa_out 0 TESSMAR_PYARROW_VERSION)
list(GET _pa_out 1 TESSMAR_PYARROW_INCLUDE)
list(GET _pa_out 2 TESSMAR_PYARROW_LIBDIR)
if(NOT TESSMAR_PYARROW_VERSION MATCHES "^26\\.0\\.")
  message(FATAL_ERROR "tessmar builds against pyarrow 26.0.x, found ${TESSMAR_PYARROW_VERSION}")
endif()
file(GLOB _libarrow "${TESSMAR_PYARROW_LIBDIR}/libarrow.so.[0-9]*")
list(GET _libarrow 0 _libarrow)
string(REGEX REPLACE ".*libarrow\\.so\\." "" TESSMAR_ARROW_SO "${_libarrow}")
message(STATUS "pyarrow ${TESSMAR_PYARROW_VERSION} (libarrow.so.${TESSMAR_ARROW_SO}) at ${TESSMAR_PYARROW_LIBDIR}")

add_library(tessmar::arrow INTERFACE IMPORTED)
foreach(_lib arrow arrow_compute parquet)
  add_library(tessmar::${_lib}_shared SHARED IMPORTED)
  set_target_properties(tessmar::${_lib}_shared PROPERTIES
    IMPORTED_LOCATION "${TESSMAR_PYARROW_LIBDIR}/lib${_lib}.so.${TESSMAR_ARROW_SO}"
    IMPORTED_NO_SONAME OFF)
  target_link_libraries(tessmar::arrow INTERFACE tessmar::${_lib}_shared)
endforeach()
target_include_directories(tessmar::arrow SYSTEM INTERFACE "${TESSMAR_PYARROW_INCLUDE}")
