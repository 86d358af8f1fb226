# The I2C bus layers against models of the controller and the chips.
host_test(NAME iicbus_tests SOURCES
  test_pcf8584.cc
  test_iic_dev.cc
  test_at24c32_xfer.cc
  test_ds2502_iic.cc
  test_ds2432_init.cc)
# The "iic" device over a controller whose devices answer anything.
fuzz_replay(iic_dev)
