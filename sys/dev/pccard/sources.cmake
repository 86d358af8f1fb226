kern_sources(PORTABLE card_if.cc)
