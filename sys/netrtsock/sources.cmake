kern_sources(PORTABLE rtsock_ifstate_kern.cc
  rtsock_kuackmem.cc)
kern_sources(PORTABLE rtsock_common.cc rtsock_msgproc.cc rtsock_usrreq.cc rtsock_idl.cc
  rtsock_async.cc rtsock_registry.cc rtsock_rt_ifstate.cc rtsock_rt_msg.cc
  rtsock_rt_dump_record.cc
  rtsock_rt_repinfo.cc)
kern_sources(PORTABLE rtsock_rt_pfe.cc)
kern_sources(PORTABLE rtsock_family.cc rtsock_rtb.cc rtsock_nh.cc rtsock_nhc.cc rtsock_if.cc
  rtsock_rnhs.cc rtsock_if_report.cc rtsock_bootif.cc)
kern_sources(PORTABLE rtsock_ifstats.cc rtsock_ifrtb.cc)
kern_sources(PORTABLE rtsock_plain.cc rtsock_ifvc.cc rtsock_ifvp.cc
  rtsock_mac_msg.cc rtsock_ifmm.cc)
kern_sources(PORTABLE rtsock_if_ifstate.cc rtsock_ifvc_ifstate.cc rtsock_msg_builders.cc)
kern_sources(PORTABLE rtsock_resolve.cc rtsock_service_registry.cc rtsock_rts.cc rtsock_rtstats.cc rtsock_sysctl.cc
  rtsock_pic_event.cc rtsock_kelvad.cc rtsock_kelvad_ifstate.cc
  rtsock_l2tp.cc rtsock_l2tp_ifstate.cc rtsock_l2tp_route.cc rtsock_l2tp_dump.cc rtsock_async_opaque.cc)
kern_sources(PORTABLE rtsock_filter.cc)
kern_sources(PORTABLE rtsock_filter.cc rtsock_policy.cc)
kern_sources(PORTABLE rtsock_ntbl.cc rtsock_ntbl_ifstate.cc rtsock_rtcos_ifstate.cc)
kern_sources(PORTABLE rtsock_sysconf_ifstate.cc rtsock_sysconf_msg.cc rtsock_commit_msg.cc)
kern_sources(PORTABLE rtsock_sample.cc rtsock_stp.cc rtsock_pic.cc rtsock_ifls_report.cc)
kern_sources(PORTABLE rtsock_dfw_msg.cc rtsock_dfw_ifstate.cc rtsock_dfw_stats.cc
  rtsock_dfw_report.cc rtsock_pfe_msg.cc rtsock_cos_fqstats.cc)
kern_sources(PORTABLE rtsock_ksync.cc rtsock_kvr.cc)
kern_sources(PORTABLE rtsock_nhinfo.cc)
kern_sources(PORTABLE rtsock_rtcs_msg.cc rtsock_mgr_msg.cc rtsock_ifmulti.cc)
kern_sources(PORTABLE rtsock_ifdest.cc)
kern_sources(PORTABLE rtsock_rnh_ifstate_depend.cc)
kern_sources(PORTABLE rtsock_in_report.cc)
kern_sources(PORTABLE rtsock_cos_msg.cc)
kern_sources(PORTABLE rtsock_cos_ifstate.cc rtsock_cos_ifstate_msg.cc rtsock_cos_report.cc)
kern_sources(PORTABLE rtsock_cos_mproc.cc rtsock_cos_remote.cc)
kern_sources(PORTABLE rtsock_ipsec_msg.cc rtsock_ipsec_ifstate.cc)
kern_sources(PORTABLE rtsock_monitor.cc)
kern_sources(PORTABLE rtsock_gencfg.cc rtsock_gencfg_ifstate.cc rtsock_gencfg_stats.cc)
