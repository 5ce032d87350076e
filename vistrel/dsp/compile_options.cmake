# Included by vistrel/CMakeLists.txt. The signal processing is compiled without fused
# multiply-add, so that its single-precision results are the same on every processor.
file(GLOB vistrel_dsp_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set_source_files_properties(${vistrel_dsp_sources} PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
