kern_sources(PORTABLE pfe_peer_ifstate.cc)
kern_sources(PORTABLE pfe_peer.cc pfe_ipc.cc pfe_send.cc pfe_send_mask.cc pfe_ipc_input.cc)
kern_sources(PORTABLE pfe_ctrl.cc pfe_peer_life.cc pfe_proxy_least.cc)
