# Links with mold where it is installed (scripts/install-deps installs it): each test program links every
# layer with its line tables, and GNU ld took 63 s of CPU for the normal build's seventy links and 54 s for
# the AddressSanitizer build's, mold 27 and 20. It links the same: --no-undefined, the whole archives, the
# libraries' dependencies and their search paths. VT_LINKER=default keeps the compiler's own linker.
set(VT_LINKER "mold" CACHE STRING "mold, or default for the compiler's own linker")
if(VT_LINKER STREQUAL "mold")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold VT_HAVE_MOLD)
  if(VT_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
elseif(NOT VT_LINKER STREQUAL "default")
  message(FATAL_ERROR "VT_LINKER must be mold or default")
endif()
