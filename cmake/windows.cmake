# The Windows build (the `windows` preset, cmake/mingw-w64-x86_64.cmake):
# Formation.dlo, Pursuit.dlo and their resource libraries as PE files from the
# same sources as on Linux, with the stand-in's core library, which on Windows
# holds only the host's own functions: the system is the Win32 surface.
# The simulation, the outputs, the validator and the tools stay Linux-only.
enable_language(RC)

# vorn_host and VORN_FRAMEWORK_SRCS come from the root CMakeLists.txt.
add_subdirectory(hostsim/core)

# A behavior plug-in: the framework and the deliverable's own folder, a DLL
# named ".dlo" that exports exactly what framework/exports.def lists, plus its
# resource library (".str"), a resource-only DLL compiled from the same
# resource script by windres.
function(add_behavior_plugin TARGET DIR RESNAME)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/${DIR}/ OUTPUT_VARIABLE srcs)
  add_library(${TARGET} MODULE ${VORN_FRAMEWORK_SRCS} ${srcs} ${PROJECT_SOURCE_DIR}/framework/exports.def)
  set_target_properties(${TARGET} PROPERTIES
    PREFIX "" SUFFIX ".dlo" OUTPUT_NAME ${TARGET}
    LIBRARY_OUTPUT_DIRECTORY ${VORN_PLUGIN_DIR} RUNTIME_OUTPUT_DIRECTORY ${VORN_PLUGIN_DIR})
  # A plug-in sees the host's declarations, the framework and its own folder; nothing else.
  target_include_directories(${TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/framework ${PROJECT_SOURCE_DIR}/${DIR})
  # comctl32: InitCommonControls and the image lists; kernel32 and user32 come by default.
  target_link_libraries(${TARGET} PRIVATE vorn_host $<LINK_ONLY:hostsim_core> comctl32)

  add_library(${RESNAME}_str MODULE ${PROJECT_SOURCE_DIR}/${DIR}/${RESNAME}.rc)
  set_target_properties(${RESNAME}_str PROPERTIES
    PREFIX "" SUFFIX ".str" OUTPUT_NAME ${RESNAME} LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${VORN_PLUGIN_DIR} RUNTIME_OUTPUT_DIRECTORY ${VORN_PLUGIN_DIR})
  # Resources only: no runtime, no entry point.
  target_link_options(${RESNAME}_str PRIVATE -nostdlib -Wl,-e,0)
  add_dependencies(${TARGET} ${RESNAME}_str)
endfunction()

add_behavior_plugin(Formation formation formation
  display.cpp follower_index.cpp follower_tables.cpp formation.cpp panel.cpp steering.cpp)
add_behavior_plugin(Pursuit pursuit pursuit pursuit.cpp steering.cpp)
# The formation keeps isEditing among the behavior's own fields, as on Linux.
target_compile_definitions(Formation PRIVATE BEHAVIOR_EDITING_FLAG=1)

if(VORN_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
