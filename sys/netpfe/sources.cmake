kern_sources(PORTABLE pfe_peer_ifstate.cc)
kern_sources(PORTABLE pfe_peer.cc pfe_ipc.cc pfe_send.cc pfe_send_mask.cc pfe_ipc_input.cc)
kern_sources(PORTABLE pfe_update.cc pfe_proxy.cc pfe_proxy_deliver.cc pfe_proxy_ops.cc)
kern_sources(PORTABLE pfe_proxy_sysctl.cc pfe_stats_req.cc)
