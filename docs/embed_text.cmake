# cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -P embed_text.cmake
#
# Writes OUTPUT, a C++ source defining `std::string_view <ns>::<name>()` that
# returns the bytes of INPUT exactly (no encoding or line-ending changes).
# The bytes go into an array, so no string-literal length limit applies.
foreach(var INPUT OUTPUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# 16 bytes a line keeps the generated source readable (CMake's regular
# expressions have no {n} repetition, so the pattern is spelled out).
string(REPEAT "'[^']+'," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
namespace {

// One byte more than the text so that the array is never empty.
constexpr char kEmbedded[${size} + 1] = {
    ${bytes}'\\0'};

}  // namespace

std::string_view ${FUNCTION}() { return std::string_view(kEmbedded, ${size}); }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
