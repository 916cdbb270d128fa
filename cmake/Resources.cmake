# Resources of the executable.
#
# varnholt_embed_resources(<target> [KEY=FILE...]) appends, as a POST_BUILD step, the resource
# archive of Resources/ to the target's executable: the string table, the skin font, the image
# pack and the form's pictures, as Resources/resources.txt lists them, plus any further
# RT_RCDATA entries given as KEY=FILE (KEY a decimal id or a name; FILE relative to the calling
# folder). No settings are embedded: a launcher fresh from the build has none until skinwright
# writes them. The archive is written by our own host tool, skinwright ("embed" command).
#
# A change to any file under Resources/, to an extra file or to skinwright relinks the target,
# so the archive is never stale. Stripping the executable afterwards removes the archive.

set(VARNHOLT_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../Resources)
cmake_path(NORMAL_PATH VARNHOLT_RESOURCES_DIR)
set(VARNHOLT_RESOURCES_DIR ${VARNHOLT_RESOURCES_DIR} CACHE INTERNAL "Resources/ folder")

function(varnholt_embed_resources target)
  set(manifest ${VARNHOLT_RESOURCES_DIR}/resources.txt)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${VARNHOLT_RESOURCES_DIR}/*)
  set(extras)
  foreach(extra IN LISTS ARGN)
    string(FIND "${extra}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "varnholt_embed_resources(${target}): expected KEY=FILE, got ${extra}")
    endif()
    string(SUBSTRING "${extra}" 0 ${eq} key)
    math(EXPR fileStart "${eq} + 1")
    string(SUBSTRING "${extra}" ${fileStart} -1 file)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND extras "${key}=${file}")
    list(APPEND inputs ${file})
  endforeach()

  add_dependencies(${target} skinwright)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${inputs} $<TARGET_FILE:skinwright>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:skinwright> embed $<TARGET_FILE:${target}> ${manifest} ${extras}
    COMMENT "Embedding the resources of Resources/ into ${target}"
    VERBATIM)
endfunction()
