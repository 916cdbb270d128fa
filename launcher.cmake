# The launcher executable: its entry, the console front end, the window (with ENABLE_GUI) and,
# embedded after linking, the resource archive built from Resources/.
add_executable(varnholt-launcher ${CMAKE_SOURCE_DIR}/Launcher.cpp ${CMAKE_SOURCE_DIR}/Console.cpp)
target_link_libraries(varnholt-launcher PRIVATE varnholt_engine)
if(TARGET varnholt_window)
  target_link_libraries(varnholt-launcher PRIVATE varnholt_window)
  target_compile_definitions(varnholt-launcher PRIVATE VARNHOLT_WINDOW=1)
endif()
if(COMMAND varnholt_embed_resources)
  varnholt_embed_resources(varnholt-launcher)
endif()
