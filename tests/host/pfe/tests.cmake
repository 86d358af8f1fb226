# Peer records and PFE IPC messages: registry, tables, building, batching
# with the flusher, segmentation, send rules and received-unit walks.
host_test(NAME pfe_tests SOURCES test_pfe.cc)
