# The front-end is placed beside the executables as build/ui, where the program
# looks for it. Until it has a build step of its own, it is a copy of ui/.
add_custom_target(tqll_frontend ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/ui ${CMAKE_BINARY_DIR}/ui
  COMMENT "Placing the front-end in build/ui")
