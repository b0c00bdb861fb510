# Writes OUTPUT: a C++ source whose hostsim::BuiltInDemoScene() returns the
# bytes of INPUT exactly. Run as cmake -DINPUT=... -DOUTPUT=... -P embed_text.cmake.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by embed_text.cmake; edit that file instead.\n"
  "#include \"hostsim/sim/scene_file.h\"\n\n"
  "namespace hostsim {\n\n"
  "namespace {\n"
  "const unsigned char kDemoScene[] = {\n    ${bytes}0};\n"
  "}  // namespace\n\n"
  "std::string_view BuiltInDemoScene() {\n  return std::string_view(reinterpret_cast<const char*>(kDemoScene), sizeof kDemoScene - 1);\n}\n\n"
  "}  // namespace hostsim\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
