# Peer records and PFE IPC messages: registry, tables, building, batching
# with the flusher, segmentation, send rules and received-unit walks.
host_test(NAME pfe_tests SOURCES test_pfe.cc)
# Peer life cycle, the control messages of the peer manager and their
# dispatch.
host_test(NAME pfe_life_tests SOURCES test_pfe_life.cc)
