host_test(NAME pci_tests SOURCES test_pci_cfgreg.cc test_pci_bar.cc test_pci_bridge.cc
          test_pci_pir.cc test_em_hw.cc test_em_phy.cc test_em_diag.cc test_em_port.cc test_pci_ecc.cc
          test_em_rx.cc test_em_dma.cc test_em_nvm.cc test_em_link.cc test_pci_power.cc)
