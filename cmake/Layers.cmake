# tolvane_layer([LINKS lower layers and libraries...])
#
# One layer of the host: the folder host/NAME this is called from becomes the
# static library tolvane_host_NAME, built from every .cpp file in it. Its
# headers are included as "host/<folder>/name.h" through an include root that
# holds this folder alone,
# so a layer sees the headers of the layers it links and of no other: an
# include of a layer above it, or of one it does not name, does not build.
# LINKS are PRIVATE: a layer names every layer whose headers it includes.
# Every layer may build its messages with libfmt, header-only (Debian ships
# no static libfmt), so that no run loads libfmt.so at its start.
function(tolvane_layer)
  cmake_parse_arguments(PARSE_ARGV 0 layer "" "" "LINKS")
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(target tolvane_host_${folder})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${target} STATIC ${sources})
  set(root "${CMAKE_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}/host")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/host/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PRIVATE ${layer_LINKS} fmt::fmt-header-only)
endfunction()
