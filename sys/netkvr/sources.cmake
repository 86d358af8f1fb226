# Session replication: the daemons' live sockets mirrored on the other
# routing engine.
kern_sources(PORTABLE kvr_report.cc)
