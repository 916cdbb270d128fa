# The launcher executable: its entry, the console front end and, embedded after linking, the
# resource archive built from Resources/.
add_executable(varnholt-launcher ${CMAKE_SOURCE_DIR}/Launcher.cpp ${CMAKE_SOURCE_DIR}/Console.cpp)
target_link_libraries(varnholt-launcher PRIVATE varnholt_engine)
if(COMMAND varnholt_embed_resources)
  varnholt_embed_resources(varnholt-launcher)
endif()
