kern_sources(PORTABLE
  pci.cc
  pci_bridges.cc
  pci_if.cc
  pci_list.cc
  pci_map.cc
  pci_pci.cc
  pci_power.cc)
