# Writes OUTPUT: a C++ source whose hostsim::FUNCTION() returns the bytes of
# INPUT exactly, declared in HEADER. Run as
#   cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -DHEADER=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by embed_file.cmake; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace hostsim {\n\n"
  "namespace {\n"
  "const unsigned char kText[] = {\n    ${bytes}0};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() {\n  return std::string_view(reinterpret_cast<const char*>(kText), sizeof kText - 1);\n}\n\n"
  "}  // namespace hostsim\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
