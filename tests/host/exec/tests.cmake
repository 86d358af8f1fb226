host_test(NAME exec_tests SOURCES test_elf.cc test_shell.cc test_exec_args.cc
          test_syscall_register.cc test_activator_modevent.cc
          test_exec_setid.cc test_elf_interp.cc test_elf_map.cc)
# Verified execution, the identity calls and the platform work of the
# return to user mode, over the file-system core's in-memory file system.
host_test(NAME veriexec_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
          test_veriexec.cc test_veriexec_fd.cc test_identity.cc test_userret_work.cc test_prof.cc)
