# standin_fuzz_replay(name [kernel test sources...]): the fuzz target
# tests/fuzz/NAME_fuzz.cc over the stand-in controller (and the sources
# named, from tests/kernel), replayed over its corpus.
# (Deferred: host_fuzz_replay is defined after this list is read; EVAL
# fixes the arguments now.)
function(standin_fuzz_replay name)
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/tests/kernel/)
  list(JOIN ARGN " " more)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    CALL host_fuzz_replay NAME ${name}_fuzz_replay
    SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cc ${more}
    ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc
    CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})")
endfunction()
host_test(NAME usb_tests SOURCES test_usb_enum.cc test_hid.cc test_usb_event.cc
  test_usb_tree.cc test_ucom.cc test_uhci.cc test_usb_request.cc ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin_modem.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc)
# The enumeration fuzz target replayed over its corpus.
standin_fuzz_replay(usb_enum)
fuzz_replay(hid)
standin_fuzz_replay(usb_hub)
# The USB modem as the modem device's transport, over the stand-in's ACM
# modem (a program of its own: the glue claims the serial port).
host_test(NAME usb_modem_tests SOURCES test_umodem_glue.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin_modem.cc ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc)
# Mass storage attached on the stand-in tree with the CAM transport below.
host_test(NAME umass_attach_tests SOURCES test_umass_attach.cc
  ${CMAKE_SOURCE_DIR}/tests/kernel/usb_standin.cc)
# The request ioctl's fuzz target replayed over its corpus.
standin_fuzz_replay(usb_request)
# Mass-storage attach's fuzz target replayed over its corpus.
standin_fuzz_replay(umass_attach)
# The UHCI completion's fuzz target replayed over its corpus.
standin_fuzz_replay(uhci_td)
# The serial data path's fuzz target replayed over its corpus.
standin_fuzz_replay(ucom_data usb_standin_modem.cc)
