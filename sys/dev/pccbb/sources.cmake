kern_sources(PORTABLE pccbb_chips.cc pccbb_power.cc pccbb_res.cc pccbb_event.cc pccbb_pci.cc pccbb_isa.cc)
