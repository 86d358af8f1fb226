# The SMBus hosts against models of their registers.
host_test(NAME smbus_tests SOURCES
  test_piix_smb.cc
  test_ichsmb.cc)
