# ATA: identify rules and texts, the taskfile channel against a fake
# channel on the host's port bus, the DMA engine's checks, the disk
# driver's rules, and the boot list.
host_test(NAME ata_tests SOURCES test_ata_modes.cc test_ata_lowlevel.cc test_ata_sata.cc
  test_afd.cc test_ata_via.cc
  test_ata_pata_misc.cc test_ata_ali.cc test_ata_sis.cc
  test_ata_acard.cc test_ata_cyrix.cc test_ata_cmd.cc test_ata_highpoint.cc
  test_ata_sii.cc test_ata_marvell.cc test_ata_sata_chips.cc test_ata_promise.cc
  test_ata_promise_sx4.cc
  test_ata_pccard.cc test_ad_failure.cc)
