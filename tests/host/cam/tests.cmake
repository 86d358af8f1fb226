# CAM: control blocks, status texts and the SCSI library; the queues; the
# sense tables and decoder; the transport, bus scan, probe and error
# recovery against a stand-in SIM with a SCSI disk model; the mass-storage
# transports, matching and rewrites against a device on a stand-in bus.
host_test(NAME cam_tests SOURCES
  test_cam_codes.cc
  test_cam_queue.cc
  test_cam_sense.cc
  test_cam_xpt.cc
  test_umass_transport.cc
  test_da.cc
  test_cam_kmem.cc
  test_cam_user_ccb.cc
  test_umass_sim.cc)
# The mass-storage SIM's completion of a read and its sense, replayed over
# its corpus.
fuzz_replay(umass_sense)
# The control device's and the pass-through look-up's CCBs, replayed over
# their corpus.
fuzz_replay(cam_ioctl)
