# Partition tables: the PC boot record with its extended chain and the
# traditional disklabel, as pure codecs under the slicer's classes.
kern_sources(PORTABLE geom_mbr_table.cc geom_wlt_label.cc geom_slice_rules.cc)
