# The GPIO framework, the chip backends against models of their registers,
# the board handlers, the board CPLD mailbox and the compact-flash hot swap.
host_test(NAME gpio_tests SOURCES
  test_gpio_core.cc
  test_gpio_ich.cc
  test_gpio_smc.cc
  test_gpio_cpld.cc
  test_gpio_board.cc
  test_gpio_cf.cc
  test_gpio_dev.cc
  test_gpio_ds2502.cc
  test_gpio_ich_intr.cc)
# The board handlers' requests and interrupt over chips that report anything.
fuzz_replay(gpio_board)
