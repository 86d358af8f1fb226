kern_sources(PORTABLE mfr_lip.cc mfr_magic.cc mfr_bundle.cc fr_dlci_tree.cc fr_lmi.cc fr_dlci.cc fr_keepalive.cc fr_input.cc fr_arp.cc
  fr_unit.cc fr_dlciinfo.cc fr_ppp.cc
  mfr_link.cc mfr_link_cfg.cc mfr_link_input.cc mlfr_link.cc)
kern_sources(PORTABLE fr_lt.cc fr_ccc.cc fr_mpt.cc)
kern_sources(PORTABLE mfr_magic_info.cc)
