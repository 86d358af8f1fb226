# Session replication: the daemons' live sockets mirrored on the other
# routing engine.
kern_sources(PORTABLE kvr_log.cc kvr_report.cc kvr_stats.cc kvr_handle.cc)
kern_sources(PORTABLE kvr_sock.cc kvr_iha.cc kvr_actions.cc)
kern_sources(PORTABLE kvr_sdrl_msg.cc kvr_sdrl_pri.cc kvr_sdrl_drain.cc kvr_sdrl_sec.cc
  kvr_sdrl_split.cc kvr_sdrl_print.cc)
kern_sources(PORTABLE kvr_psrm_msg.cc kvr_psrm.cc)
kern_sources(PORTABLE kvr_prl_msg.cc kvr_prl.cc)
kern_sources(PORTABLE kvr_kkcm_msg.cc kvr_kkcm_io.cc kvr_kkcm_conn.cc kvr_kkcm_thread.cc)
