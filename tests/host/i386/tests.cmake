host_test(NAME i386_tests SOURCES test_pagetables.cc test_bootinfo.cc test_segments.cc
          test_identcpu.cc test_identcpu_verbose.cc test_trap_fatal.cc test_memsize.cc
          test_pmap_calc.cc test_syscall.cc test_sysarch.cc test_upcall.cc
          test_vm86_emulate.cc test_bios_parse.cc test_isa_dma.cc
          test_mem_range.cc test_bios_oem.cc
          test_bios16.cc)
