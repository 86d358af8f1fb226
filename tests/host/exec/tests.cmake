host_test(NAME exec_tests SOURCES test_elf.cc test_shell.cc test_exec_args.cc
          test_syscall_register.cc)
