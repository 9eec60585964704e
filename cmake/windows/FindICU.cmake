# The Windows build has no ICU library: ICU::uc and ICU::i18n stand for the few ICU functions
# the agent uses, declared in src/platform/icu_subset and served by tarnwick_platform from the
# Unicode tables (the same Unicode version as the Linux build's ICU).
set(_icu_subset ${CMAKE_CURRENT_LIST_DIR}/../../src/platform/icu_subset)
get_filename_component(_icu_subset ${_icu_subset} ABSOLUTE)
foreach(_component uc i18n)
  if(NOT TARGET ICU::${_component})
    add_library(ICU::${_component} INTERFACE IMPORTED GLOBAL)
    set_target_properties(ICU::${_component} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${_icu_subset}
      INTERFACE_LINK_LIBRARIES tarnwick_platform)
  endif()
endforeach()
set(ICU_FOUND TRUE)
