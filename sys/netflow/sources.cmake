kern_sources(PORTABLE flow_msg.cc rtsock_cp.cc rtsock_cp_msg.cc rtsock_cp_publish.cc rtsock_cp_ifstate.cc
  rtsock_aggr.cc rtsock_aggr_msg.cc rtsock_aggr_publish.cc rtsock_aggr_ifstate.cc rtsock_cp_stats.cc rtsock_aggr_stats.cc)
