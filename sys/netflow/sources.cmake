kern_sources(PORTABLE rtsock_cp.cc rtsock_cp_msg.cc rtsock_cp_ifstate.cc cp_pfe.cc)
