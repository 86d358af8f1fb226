kern_sources(PORTABLE nfs_records.cc)
