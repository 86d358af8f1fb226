# Processes and IPC: exec, memory, threads, tracing, core dumps, pipes,
# System V IPC, local sockets, jails, profiling and the system calls.

user_program(uexec bin/proc/uexec.c)
user_program(usysv bin/proc/usysv.c)
user_program(untp bin/proc/untp.c)
user_program(udump bin/proc/udump.c)
user_program(uargs bin/proc/uargs.c)
user_program(upipe bin/proc/upipe.c)
user_program(ummap bin/proc/ummap.c)
user_program(uthreads bin/proc/uthreads.c lib/uthr.S)
user_program(uproctrace bin/proc/uproctrace.c)
user_program(uswitchstate bin/proc/uswitchstate.c)
user_program(ufifo bin/proc/ufifo.c)
user_program(upty bin/proc/upty.c)
user_program(ujail bin/proc/ujail.c)
user_program(ulocal bin/proc/ulocal.c)
user_program(uswap bin/proc/uswap.c)
user_program(ukse bin/proc/ukse.c lib/uthr.S)
user_program(usock bin/proc/usock.c)
user_program(uhostname bin/proc/uhostname.c)
user_program(uidhold bin/proc/uidhold.c)
user_program(uvmmeter bin/proc/uvmmeter.c)
user_program(uprof bin/proc/uprof.c)
# The kernel profiler around a piece of work, by hand.
user_program(ukprof bin/proc/ukprof.c)
user_program(uveriexec bin/proc/uveriexec.c)
user_program(ucore bin/proc/ucore.c)
user_program(usetid bin/proc/usetid.c)
user_program(idprobe bin/proc/idprobe.c)
# A program naming an interpreter, a stand-in interpreter (position
# independent, without relocations) and the process 1 that runs them.
user_program(uinterpd bin/proc/uinterpd.c)
target_compile_definitions(uinterpd PRIVATE INTERP_PATH="/libexec/ld-elf.so.1")
user_program(uinterprun bin/proc/uinterprun.c)
user_program(ushare bin/proc/ushare.c)
user_program(uexecstop bin/proc/uexecstop.c)
user_program(ucoreedge bin/proc/ucoreedge.c)
add_executable(uinterp bin/proc/uinterp.S)
target_compile_options(uinterp PRIVATE -m32 -fpie)
target_link_options(uinterp PRIVATE -m32 -nostdlib -static-pie -Wl,--no-dynamic-linker
  -Wl,--build-id=none -Wl,-z,noexecstack)
set_target_properties(uinterp PROPERTIES LINKER_LANGUAGE C RUNTIME_OUTPUT_DIRECTORY ${USER_BIN})
add_custom_command(TARGET uinterp POST_BUILD
  COMMAND ${KERN_PYTHON} ${CMAKE_SOURCE_DIR}/tools/elf_brand.py $<TARGET_FILE:uinterp> 9
  COMMENT "Branding uinterp for the native ABI")
user_program(uok bin/proc/uok.c)
