# Loadable modules: kern_module(NAME name SOURCES a.cc ...) builds
# ${CMAKE_BINARY_DIR}/modules/<name>.ko, an i386 shared object with kernel
# flags, two load segments (text, then data), a SysV hash table and the
# start and stop symbols of its linker sets (sys/conf/kmod.ld) in the
# dynamic symbols.
function(kern_module)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LINK_OPTIONS" ${ARGN})
  add_library(${A_NAME}_objs OBJECT ${A_SOURCES})
  kern_i386_target_flags(${A_NAME}_objs)
  set(ldfrag ${KERN_SYS}/conf/kmod.ld)
  set(out ${CMAKE_BINARY_DIR}/modules/${A_NAME}.ko)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/modules
    COMMAND ${CMAKE_CXX_COMPILER} -m32 -shared -nostdlib -Wl,--hash-style=sysv
            -Wl,-z,noseparate-code -Wl,-z,norelro -Wl,--build-id=none -Wl,-z,notext
            -Wl,-z,noexecstack -Wl,-T,${ldfrag}
            ${A_LINK_OPTIONS} -o ${out} $<TARGET_OBJECTS:${A_NAME}_objs>
    DEPENDS $<TARGET_OBJECTS:${A_NAME}_objs> ${ldfrag} COMMAND_EXPAND_LISTS
    COMMENT "Linking module ${A_NAME}.ko")
  add_custom_target(${A_NAME} ALL DEPENDS ${out})
endfunction()
