kern_sources(PORTABLE pccbb_chips.cc)
