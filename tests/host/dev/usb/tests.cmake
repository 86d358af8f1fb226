host_test(NAME usb_tests SOURCES test_usb_enum.cc test_hid.cc test_usb_event.cc
  test_usb_tree.cc test_ucom.cc test_uhci.cc test_usb_request.cc ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin_modem.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc)
# The enumeration fuzz target replayed over its corpus.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME usb_enum_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/usb_enum_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/usb_enum)
fuzz_replay(hid)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME usb_hub_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/usb_hub_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/usb_hub)
# The USB modem as the modem device's transport, over the stand-in's ACM
# modem (a program of its own: the glue claims the serial port).
host_test(NAME usb_modem_tests SOURCES test_umodem_glue.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin_modem.cc ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc)
# Mass storage attached on the stand-in tree with the CAM transport below.
host_test(NAME umass_attach_tests SOURCES test_umass_attach.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc)
