# Partition tables: the PC boot record with its extended chain and the
# traditional disklabel and the GUID partition table, as pure codecs, and the slicer's decisions.
kern_sources(PORTABLE geom_mbr_table.cc geom_wlt_label.cc geom_slice_rules.cc
  geom_gpt_table.cc)
# The slicer engine and the "MBR", "MBREXT", "WLT" and "GPT" classes on it.
kern_sources(PORTABLE geom_slice.cc geom_mbr.cc geom_wlt.cc geom_gpt.cc)
