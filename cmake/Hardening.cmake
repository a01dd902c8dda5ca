# With TM_HARDEN, every target is built with Debian's hardening flags: what
# dpkg-buildflags gives a package build with hardening=+all (stack protector,
# _FORTIFY_SOURCE, format checks, relro, -z now, PIE). Its reproducible-build
# path rewriting is left out, so that a debugger finds the sources of a
# developer's build.
if(NOT TM_HARDEN)
  return()
endif()
if(TM_SANITIZE OR TM_TSAN)
  message(FATAL_ERROR "TM_HARDEN is for the release build, not a sanitizer build")
endif()
find_program(TM_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            ${TM_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE tm_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_C_FLAGS " ${tm_CPPFLAGS} ${tm_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${tm_CPPFLAGS} ${tm_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${tm_LDFLAGS}")
endforeach()
