# Partition tables: the PC boot record with its extended chain and the
# traditional disklabel, as pure codecs, and the slicer's decisions.
kern_sources(PORTABLE geom_mbr_table.cc geom_wlt_label.cc geom_slice_rules.cc)
# The slicer engine (geom_slice.cc) and the "MBR", "MBREXT" (geom_mbr.cc)
# and "WLT" (geom_wlt.cc) classes are written against the GEOM core's graph
# records and calls and join the build together with it.
