# ATA controllers and disks: the records and what identify data says, the
# request queue, the channel core and its control device, the taskfile and
# DMA engines, the PCI attachment, serial-ATA links and AHCI ports, the
# Intel, VIA, AMD, Acard, AcerLabs, CMD, Cyrix, Cypress, ATI, ServerWorks, SiS, ITE,
# National, Silicon Image, Marvell, JMicron, nVidia and Promise chips, the "ad" disk driver and the "afd" ATAPI removable-disk driver.
kern_sources(PORTABLE
  ata_mode.cc
  ata_cmdstr.cc
  ata_if.cc
  ata_queue.cc
  ata_all.cc
  ata_ctl.cc
  ata_lowlevel.cc
  ata_dma.cc
  ata_pci.cc
  ata_isa.cc
  ata_pccard.cc
  ata_sata.cc
  ata_ahci.cc
  ata_intel.cc
  ata_via.cc
  ata_pata_misc.cc
  ata_acard.cc
  ata_highpoint.cc
  ata_ali.cc
  ata_cmd.cc
  ata_cyrix.cc
  ata_cypress.cc
  ata_sis.cc
  ata_sata_chips.cc
  ata_siliconimage.cc
  ata_marvell.cc
  ata_jmicron.cc
  ata_nvidia.cc
  ata_promise.cc
  ata_promise_sx4.cc
  ata_disk.cc
  ata_afd.cc)
