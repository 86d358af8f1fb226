kern_sources(PORTABLE ls_bid.cc ls_bundle.cc ls_bundle_state.cc ls_bundle_opts.cc ls_pathmap.cc ls_cookie.cc ls_input.cc ls_ioctl.cc ls_ioctl_req.cc ls_sendmsg.cc ls_rlsq.cc ls_rlsq_dev.cc ls_rlsq_agg.cc ls_rlsq_ifd.cc ls_trigger.cc ls_mfr.cc ls_mfr_mb.cc ls_mfr_opts.cc ls_mfr_ifd.cc ls_mfr_resync.cc ls_mfr_output.cc ls_ifd.cc ls_module.cc lsx_bid.cc lsx_ifd.cc)
kern_sources(PORTABLE ls_cookie_hdr.cc)
kern_sources(PORTABLE ls_mfr_cfg.cc)
kern_sources(PORTABLE ls_member_input.cc)
# Bundle statistics.
kern_sources(PORTABLE ls_stat_store.cc ls_stat_reply.cc ls_stat_ipc.cc ls_stat_sum.cc ls_stat_clear.cc ls_stat_req.cc ls_stat_ml.cc ls_stat_ml_ifl.cc ls_stat_rlsq.cc ls_stat_mfr.cc)
