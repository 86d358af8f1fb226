kern_sources(PORTABLE flow_ifstate.cc flow_msg.cc rtsock_cp.cc rtsock_cp_msg.cc
  rtsock_cp_ifstate.cc cp_pfe.cc rtsock_aggr.cc rtsock_aggr_msg.cc rtsock_aggr_ifstate.cc
  aggr_pfe.cc)
