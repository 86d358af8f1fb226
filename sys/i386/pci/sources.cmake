kern_sources(PORTABLE pci_bus.cc pci_cfgreg.cc pci_cfgreg_pcie.cc pci_pir.cc pci_ecc.cc)
