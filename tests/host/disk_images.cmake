# Volumes made at build time by a folder's own script, and the test programs
# that read them through the disk fixture.
set(HOST_TEST_ROOT ${CMAKE_CURRENT_LIST_DIR})

# disk_images(TARGET name DIR dir RUN command... DEPENDS files... OUTPUTS
# files... COMMENT text): the target NAME making the OUTPUTS (named within
# DIR) with the command, DIR given as its last argument.
function(disk_images)
  cmake_parse_arguments(A "" "TARGET;DIR;COMMENT" "RUN;DEPENDS;OUTPUTS" ${ARGN})
  list(TRANSFORM A_OUTPUTS PREPEND ${A_DIR}/)
  add_custom_command(OUTPUT ${A_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_DIR}
    COMMAND ${A_RUN} ${A_DIR}
    DEPENDS ${A_DEPENDS}
    COMMENT "${A_COMMENT}")
  add_custom_target(${A_TARGET} DEPENDS ${A_OUTPUTS})
endfunction()

# disk_test(NAME name IMAGES target MACRO name DIR dir SOURCES a.cc...): a
# host test over memfs and the disk fixture, built after the volumes of
# IMAGES, whose folder its sources find in the macro MACRO.
function(disk_test)
  cmake_parse_arguments(A "" "NAME;IMAGES;MACRO;DIR" "SOURCES" ${ARGN})
  host_test(NAME ${A_NAME} SOURCES ${HOST_TEST_ROOT}/vfs/memfs.cc
    ${HOST_TEST_ROOT}/vfs/disk_fixture.cc ${A_SOURCES})
  target_compile_definitions(${A_NAME} PRIVATE ${A_MACRO}="${A_DIR}")
  add_dependencies(${A_NAME} ${A_IMAGES})
endfunction()
