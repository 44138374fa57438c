# tolvane_lean_link(TARGET)
#
# A run is one short process, and the program and the module it loads are
# mapped and relocated at every run: link them so that there is less of both.
# --gc-sections drops the sections nothing reaches (most of what the static
# C++ runtime brings), and pack-relative-relocs keeps the thousands of
# relative relocations in a packed table of a few pages instead of one entry
# of 24 bytes each. The sanitizers' and the fuzzer's builds keep the plain link.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TOLVANE_LINKER_PACKS_RELOCS)

function(tolvane_lean_link target)
  if(TOLVANE_SANITIZE OR TOLVANE_SANITIZE_THREAD OR TOLVANE_FUZZ)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,-O1 -Wl,--gc-sections)
  if(TOLVANE_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
