# The machine layer's portable pieces: private LDTs and the stack walker.
host_test(NAME machine_tests SOURCES test_cyrix.cc test_host_console.cc test_ldt.cc test_nehemiah.cc test_nmi.cc
          test_stack_walk.cc)
