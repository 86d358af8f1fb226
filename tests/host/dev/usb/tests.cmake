host_test(NAME usb_tests SOURCES test_usb_enum.cc)
