# The i8042 controller, the AT keyboard and the PS/2 mouse against a model of them (with
# the emulator's wheel mouse), under the sanitizers too.
string(APPEND HOST_TEST_SANITIZE_CI "|^atkbdc_tests$|^psm_packet_fuzz_replay$|^psm_probe_fuzz_replay$|^psm_synaptics_fuzz_replay$")
host_test(NAME atkbdc_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_atkbdc.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_atkbd.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_psm_model.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_psm_packet.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_psm_synaptics.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_psmcpnp.cc
  ${CMAKE_CURRENT_LIST_DIR}/../bus/bus_fixture.cc)
# The mouse's fuzz targets (the packet stream, the answers to the
# identification, the touchpad's packets), replayed over their corpora.
fuzz_replay(psm_packet)
fuzz_replay(psm_probe)
fuzz_replay(psm_synaptics)
