# A file's name says which platform it is for: a name segment "_linux" or "_windows" before the
# ending (foo_linux.cpp, foo_windows_test.cpp, foo_linux_e2e_test.cpp) keeps it to that platform;
# every other file is built everywhere.
function(tarnwick_for_this_platform out_var)
  set(_picked)
  foreach(_f IN LISTS ARGN)
    get_filename_component(_name ${_f} NAME)
    if(_name MATCHES "_windows(_e2e)?(_test)?\\.cpp$")
      if(WIN32)
        list(APPEND _picked ${_f})
      endif()
    elseif(_name MATCHES "_linux(_e2e)?(_test)?\\.cpp$")
      if(NOT WIN32)
        list(APPEND _picked ${_f})
      endif()
    else()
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
