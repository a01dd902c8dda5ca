# Writes OUTPUT, a C++ source defining cli::Revision(): the commit checked
# out in SOURCE_DIR, or "unknown" when SOURCE_DIR is not the top of a git
# checkout (a source archive, or a tree inside some other repository).
# Run at every build (cmake -DSOURCE_DIR=… -DOUTPUT=… -P Revision.cmake); the
# file is rewritten only when the revision changed.
set(revision unknown)
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel HEAD
    OUTPUT_VARIABLE out RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" lines "${out}")
    list(LENGTH lines count)
    if(count EQUAL 2)
      list(GET lines 0 top)
      list(GET lines 1 head)
      file(REAL_PATH "${SOURCE_DIR}" source)
      file(REAL_PATH "${top}" top)
      if(top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
        set(revision ${head})
      endif()
    endif()
  endif()
endif()
set(text "// Generated at build time by cmake/Revision.cmake.
#include \"platform/cli/version.h\"

namespace cli {

std::string_view Revision() { return \"${revision}\"; }

}  // namespace cli
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
