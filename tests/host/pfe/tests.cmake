# Peer records and PFE IPC messages: registry, tables, building, batching
# with the flusher, segmentation, send rules and received-unit walks; the
# interface messages of the engine class's interface slots.
host_test(NAME pfe_tests SOURCES test_pfe.cc test_if_pfe.cc test_if_pfe_bulk.cc
  test_if_pfe_cfg.cc test_if_pfe_point.cc test_if_pfe_ctlr.cc test_if_pfe_chan.cc)
# DLCI channels of frame-relay devices to an engine peer.
host_test(NAME pfe_dlci_tests SOURCES test_if_pfe_dlci.cc)
# The router system call disconnecting every device from its engine.
host_test(NAME pfe_disconnect_tests SOURCES test_if_pfe_disconnect.cc)
# The statistics request table on the host clock.
host_test(NAME pfe_stats_req_tests SOURCES test_pfe_stats_req.cc)
# The peer proxy on a fresh ifstate queue with fake peers and sockets.
host_test(NAME pfe_proxy_tests SOURCES test_pfe_proxy.cc)
# The sampling table and its relay to the engines.
host_test(NAME pfe_sample_tests SOURCES test_pfe_sample.cc)
# Monitoring instances to an engine, the engines' state answers, and the
# query slot table the asking families share.
host_test(NAME pfe_monitor_tests SOURCES test_pfe_monitor.cc test_pfe_query.cc)
# The flow collector's and aggregator's configuration to their cards.
host_test(NAME pfe_flow_tests SOURCES test_pfe_flow.cc)
# Security associations to the backup routing engine.
host_test(NAME pfe_sadb_tests SOURCES test_pfe_sadb.cc)
# Generic-configuration blobs to the engines and the backup.
host_test(NAME pfe_gencfg_tests SOURCES test_pfe_gencfg.cc)
host_test(NAME pfe_async_opaque_tests SOURCES test_pfe_async_opaque.cc)
# Firewall programs to an engine, in blocks.
host_test(NAME pfe_dfw_tests SOURCES test_pfe_dfw.cc test_pfe_dfw_stats.cc)
# Questions about the peers themselves.
host_test(NAME pfe_info_tests SOURCES test_pfe_info.cc)
# The services channel table: channel space, unit trees, channel messages.
host_test(NAME pfe_services_tests SOURCES test_if_pfe_services_chan.cc)
# The services-card media modules: devices, module events, alarms, health.
host_test(NAME pfe_svc_dev_tests SOURCES test_if_pfe_svc_dev.cc)
# Statistics, device information and unit hooks of the same devices.
host_test(NAME pfe_svc_stat_tests SOURCES test_if_pfe_svc_stat.cc)
# PPPoE session units of the pp device: TLVs, header, channel, unit information.
host_test(NAME pfe_pppoe_tests SOURCES test_if_pfe_pppoe.cc)
# The PPPoE layer's hooks for those units, as the layer installs them.
host_test(NAME pfe_pppoe_wan_tests SOURCES test_pfe_pppoe_wan_hooks.cc)
# Tunnel-services devices: their context, refusals and statistics.
host_test(NAME pfe_tun_dev_tests SOURCES test_if_pfe_tun_dev.cc)
host_test(NAME lt_tests SOURCES test_if_lt.cc)
# Which families feed labels to the lsi device, and their mark.
host_test(NAME pfe_lsi_capable_tests SOURCES ../nettag/test_env.cc test_if_lsi_capable.cc
  test_if_lsi_capable_agg.cc)
host_test(NAME vt_tests SOURCES test_if_vt.cc)
# The class-of-service relay to an engine.
host_test(NAME pfe_cos_tests SOURCES test_pfe_cos.cc)

# The committed receive-side corpus of the peer proxy, replayed through
# its fuzz target.
host_fuzz_replay(NAME pfe_proxy_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/pfe_proxy_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pfe_proxy)
# The routing engines' control messages (IPC type 20) from the committed
# corpus, replayed through their fuzz target.
host_fuzz_replay(NAME re_msg_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/re_msg_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/re_msg)
# The peers' statistics replies and the line-card chassis' close, from the
# committed corpus, replayed through their fuzz target.
host_fuzz_replay(NAME pfe_stats_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/pfe_stats_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pfe_stats)
# Peer life cycle, the control messages of the peer manager and their
# dispatch.
host_test(NAME pfe_life_tests SOURCES test_pfe_life.cc)
# PIC type vectors: per-type adds, channel limits, changes, binding, TLVs.
host_test(NAME pic_vector_tests SOURCES test_pic_vectors.cc test_pic_request.cc)
# The TLV walk over a card's information block, its fuzz target replayed.
fuzz_replay(pic_tlv)
# Route propagation to the forwarding engines: filters, the write veto,
# the route messages on the wire and the table-level update routines.
host_test(NAME rt_pfe_tests SOURCES test_rt_pfe.cc test_pfe_commit.cc test_rt_pfe_derived.cc
  test_ksync.cc)
# STP indexes through the routing socket, the ifstate queue and the peers.
host_test(NAME stp_relay_tests SOURCES test_stp_relay.cc)
# PIC records through the routing socket and the ifstate queue.
host_test(NAME pic_state_tests SOURCES test_pic_state.cc)
host_test(NAME pic_state_re_tests SOURCES test_pic_state_re.cc)
# Aggregate next hops and the engines' aggregate membership.
host_test(NAME rt_pfe_agg_tests SOURCES test_rt_pfe_agg.cc)
# The TTP packet path, the platform hooks and the forwarding-engine taps.
host_test(NAME pfe_ttp_tests SOURCES test_if_pfe_ttp.cc test_if_pfe_platform.cc
  test_if_pfe_tap.cc)
# The receive path of the interface layer and the statistics requests of
# devices and units, over fake engines.
host_test(NAME if_pfe_rx_tests SOURCES test_if_pfe_rx.cc)
# The engines' answers to firewall questions from the committed corpus,
# replayed through their fuzz target.
host_fuzz_replay(NAME dfw_reply_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/dfw_reply_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/dfw_reply)
# What lt units read from outside (lt header, peer TLV, DLCI and VLAN
# data, the device's link address), from the committed corpus.
host_fuzz_replay(NAME lt_config_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/lt_config_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/lt_config)
