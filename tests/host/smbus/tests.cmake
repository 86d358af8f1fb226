# The SMBus hosts against models of their registers; the chassis
# operations against a model of the chassis devices.
host_test(NAME smbus_tests SOURCES
  test_piix_smb.cc
  test_ichsmb.cc
  test_chsmb.cc
  test_smb_dev.cc)
# The "smb" device and the chassis operations over a hostile controller.
fuzz_replay(smb_dev)
