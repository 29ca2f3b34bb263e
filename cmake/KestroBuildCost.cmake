# What keeps a clean build cheap on a small machine (scripts/build-cost prints
# the figures). The code as it ships is built as the build type says; only how
# it is linked and where its debug information lives change.

include(CheckLinkerFlag)

# Debug information stays beside each object file (.dwo) instead of being copied
# into every program that links the object: one copy of each library's debug
# information instead of one per test program. Debuggers find it by path.
option(KESTRO_SPLIT_DEBUG_INFO "Keep debug information in .dwo files beside the objects" ON)
if(KESTRO_SPLIT_DEBUG_INFO)
  add_compile_options("$<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf>")
endif()

# mold links the ~150 test programs several times faster than ld.bfd; lld is
# the next best. The first the toolchain accepts wins.
foreach(linker mold lld)
  check_linker_flag(CXX "-fuse-ld=${linker}" KESTRO_HAS_LD_${linker})
  if(KESTRO_HAS_LD_${linker})
    add_link_options("-fuse-ld=${linker}")
    if(linker STREQUAL "mold")
      # mold links in a child it leaves running when it returns: the link's CPU
      # time would belong to no step of the build and escape its figures.
      add_link_options("LINKER:--no-fork")
    endif()
    # GCC's split debug information puts name tables into every program
    # (three quarters of a test program's size); an index replaces them, which
    # is also what lets a debugger start quickly, and the rest is compressed.
    if(KESTRO_SPLIT_DEBUG_INFO)
      add_link_options("LINKER:--gdb-index" "LINKER:--compress-debug-sections=zlib")
    endif()
    break()
  endif()
endforeach()


# Libraries compile their files in batches (see kestro_library). Off finds a
# file that builds only because a batch-mate included what it needs.
option(KESTRO_UNITY_BUILD "Compile each library's files in batches" ON)
