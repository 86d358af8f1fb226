# Host test programs are 32-bit Linux processes. Where the build machine's
# kernel cannot run 32-bit programs itself, or KERN_HOST_EMULATOR is set,
# they run under QEMU's user-mode emulator, which CMake then puts in front
# of every test command. KERN_HOST_RUNNER says which for the test logs.
option(KERN_HOST_EMULATOR "run host programs under qemu-i386 even where they run natively" OFF)
set(probe_dir ${CMAKE_BINARY_DIR}/probe-i386)
file(WRITE ${probe_dir}/probe.c "int main(void) { return 0; }\n")
try_compile(KERN_BUILDS_I386 ${probe_dir}/build ${probe_dir}/probe.c
  COPY_FILE ${probe_dir}/probe)
if(NOT KERN_BUILDS_I386)
  message(FATAL_ERROR "cannot build 32-bit programs: is g++-multilib installed?")
endif()
execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE runs
  OUTPUT_QUIET ERROR_QUIET)
if(KERN_HOST_EMULATOR OR NOT runs STREQUAL "0")
  find_program(QEMU_I386 qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386})
  add_compile_definitions(KERN_HOST_EMULATED)
  message(STATUS "32-bit programs run under ${QEMU_I386}")
  set(KERN_HOST_RUNNER "under qemu-i386" CACHE INTERNAL "")
else()
  message(STATUS "32-bit programs run natively")
  set(KERN_HOST_RUNNER "natively" CACHE INTERNAL "")
endif()
