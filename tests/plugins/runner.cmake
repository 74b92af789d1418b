# ombrelune-plugin-run: the test hosts of both formats as a program, built in every tree that
# builds the plugins (x86-64 and aarch64 Linux, 64-bit Windows), so that the lv2 tree's tests
# compare the bits each machine's plugins give.
set(dir ${PROJECT_SOURCE_DIR}/tests/plugins)
add_executable(ombrelune_plugin_run ${dir}/plugin_run.cpp ${dir}/clap_host.cpp ${dir}/vst3_host.cpp
  ${dir}/allocation_uncounted.cpp)
set_target_properties(ombrelune_plugin_run PROPERTIES OUTPUT_NAME ombrelune-plugin-run
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins)
target_include_directories(ombrelune_plugin_run PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/tests)
target_include_directories(ombrelune_plugin_run SYSTEM PRIVATE ${OMBRELUNE_FORMAT_HEADERS})
find_package(Threads REQUIRED)
target_link_libraries(ombrelune_plugin_run PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
if(WIN32)
  target_link_options(ombrelune_plugin_run PRIVATE -static)
else()
  target_link_options(ombrelune_plugin_run PRIVATE -static-libstdc++ -static-libgcc)
endif()
add_dependencies(ombrelune_plugin_run ombrelune_clap ombrelune_vst3)
ombrelune_warnings(ombrelune_plugin_run)
