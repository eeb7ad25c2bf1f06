# Debian's hardening flags (dpkg-buildflags, hardening=+all) for an optimised, uninstrumented
# build, so the packaged program is built as Debian builds its own. CMake reads no CPPFLAGS:
# they go with the compiler flags, or _FORTIFY_SOURCE would be lost.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND NOT KELTO_SANITIZE AND NOT KELTO_TSAN AND NOT KELTO_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(KELTO_HARDENED ON)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug information; paths stay as they are.
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]|-ffile-prefix-map=.*)$")
    set(hardening_${kind} ${flags})
  endforeach()
  add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
  add_link_options(${hardening_LDFLAGS})
else()
  set(KELTO_HARDENED OFF)
endif()
