host_test(NAME wan_tests SOURCES test_sonet.cc test_sonet_aps.cc test_aps_group.cc test_chan_ds1.cc test_serial.cc test_ctlr_media.cc
  test_tdm_media.cc test_tdm_msg.cc test_chan_ds1_variants.cc
  test_chan_ds3_variants.cc test_chan_ds0_variants.cc)
