# A file's name says which platform it is for: a name segment "_linux" or "_windows" before the
# ending (foo_linux.cpp, foo_windows_test.cpp, foo_linux_e2e_test.cpp, foo_windows_bench.cpp)
# keeps it to that platform; every other file is built everywhere.
function(tarnwick_platform_of out_var file)
  get_filename_component(_name ${file} NAME)
  if(_name MATCHES "_(windows|linux)(_e2e)?(_test|_bench)?\\.cpp$")
    set(${out_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# The platform this build is for, as file names spell it.
if(WIN32)
  set(TARNWICK_THIS_PLATFORM windows)
else()
  set(TARNWICK_THIS_PLATFORM linux)
endif()

function(tarnwick_for_this_platform out_var)
  set(_picked)
  foreach(_f IN LISTS ARGN)
    tarnwick_platform_of(_platform ${_f})
    if(_platform STREQUAL "" OR _platform STREQUAL TARNWICK_THIS_PLATFORM)
      list(APPEND _picked ${_f})
    endif()
  endforeach()
  set(${out_var} ${_picked} PARENT_SCOPE)
endfunction()

# The sources of one folder for this platform.
function(tarnwick_collect_sources out_var dir)
  file(GLOB _all CONFIGURE_DEPENDS ${dir}/*.cpp)
  tarnwick_for_this_platform(_picked ${_all})
  set(${out_var} ${_picked} PARENT_SCOPE)
endfunction()
