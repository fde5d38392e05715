# Unity builds per module folder: the sources of one folder under a target's
# base folder are compiled in batches of TESSMAR_UNITY_BATCH files, so the
# headers a folder shares are parsed once per batch and no batch mixes two
# modules (a change rebuilds one batch of its own module). A file that cannot
# join a batch carries SKIP_UNITY_BUILD_INCLUSION, with the reason beside it.
#
# Every target builds this way: helpers of one name in several files of a
# folder are named for their file (or, in tests, kept in a namespace named
# after the file), and serie's files say ::arrow where its nested namespace
# arrow would hide Arrow's. TESSMAR_UNITY_BUILD=OFF compiles file by file.
option(TESSMAR_UNITY_BUILD "Compile each module folder in unity batches" ON)
# Batch size, measured for tessmar_core and the test executables (118k lines,
# no ccache, on a shared machine: upper bounds). cold = fresh build, sum =
# compile seconds in .ninja_log, touch = rebuild and relink after touching
# src/serie/sequence.cc. -j2 at a load of 3 to 14 for none and 8, 14 to 18
# for 4 and folder, 15 falling to 4 for 16; -j5 at 10 to 19 throughout:
#   batch    cold -j2  sum -j2  touch -j2  cold -j5  sum -j5  touch -j5
#   none     15m35s    1848 s   11 s       6m44s     1965 s   10 s
#   4        11m55s    1391 s   16 s       4m48s     1331 s   16 s
#   8         9m57s    1150 s   17 s       4m51s     1329 s   18 s
#   16        9m10s    1065 s   21 s       4m59s     1348 s   23 s
#   folder   10m34s    1203 s   55 s       5m43s     1155 s   68 s
# Up to 16 files the cold cost hardly moves (see -j5, run one after another);
# whole folders save a little more, but one serie batch then takes about a
# minute to rebuild. 8 keeps an edit well under 30 s.
set(TESSMAR_UNITY_BATCH 8 CACHE STRING "Sources of one module folder per unity batch")

function(tessmar_unity_groups target base)
  if(NOT TESSMAR_UNITY_BUILD)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  foreach(_source ${_sources})
    if(NOT _source MATCHES "\\.cc$")
      continue()
    endif()
    file(RELATIVE_PATH _rel ${base} ${_source})
    string(REGEX REPLACE "/.*" "" _folder "${_rel}")
    if(_folder STREQUAL _rel)
      set(_folder top)
    endif()
    string(MAKE_C_IDENTIFIER "${_folder}" _key)
    if(NOT DEFINED _count_${_key})
      set(_count_${_key} 0)
    endif()
    math(EXPR _batch "${_count_${_key}} / ${TESSMAR_UNITY_BATCH}")
    math(EXPR _count_${_key} "${_count_${_key}} + 1")
    set_property(SOURCE ${_source} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${_key}_${_batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
