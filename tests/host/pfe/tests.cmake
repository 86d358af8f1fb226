# Peer records and PFE IPC messages: registry, tables, building, batching
# with the flusher, segmentation, send rules and received-unit walks.
host_test(NAME pfe_tests SOURCES test_pfe.cc)
# The statistics request table on the host clock.
host_test(NAME pfe_stats_req_tests SOURCES test_pfe_stats_req.cc)
# The peer proxy on a fresh ifstate queue with fake peers and sockets.
host_test(NAME pfe_proxy_tests SOURCES test_pfe_proxy.cc)
