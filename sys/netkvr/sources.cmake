# Session replication: the daemons' live sockets mirrored on the other
# routing engine.
kern_sources(PORTABLE kvr_log.cc kvr_report.cc kvr_stats.cc kvr_handle.cc)
