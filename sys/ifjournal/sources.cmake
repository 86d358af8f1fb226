kern_sources(PORTABLE rtsock_ifstate.cc rtsock_ifstate_client.cc rtsock_ifstate_cursor.cc
  rtsock_ifstate_log.cc rtsock_ifstate_subs.cc rtsock_ifstate_unref.cc rtsock_ifstate_slave_ack.cc
  rtsock_ifstate_cookie.cc
  rtsock_commit_ifstate.cc ifs_records.cc rtsock_rnh_resolve_ident.cc ifs_reports.cc
  ifs_pic_records.cc ifs_flow_records.cc
  ifs_stp_clients.cc ifs_monitor_msg.cc ifs_sadb_hooks.cc ifs_gencfg_hooks.cc ifs_pic_event.cc
  ifs_async_opaque.cc ifs_if_watch.cc)
