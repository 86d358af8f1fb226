kern_sources(PORTABLE pfe_peer_ifstate.cc)
kern_sources(PORTABLE pfe_peer.cc pfe_ipc.cc pfe_send.cc pfe_send_mask.cc pfe_ipc_input.cc)
