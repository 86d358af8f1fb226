kern_sources(PORTABLE vlx_board.cc vlx_bootdev.cc vlx_caps.cc vlx_mcluster.cc vlx_state_sysctl.cc vlx_rootdev.cc)
# The routing-engine descriptor: the models, their default operations,
# identification, and the board storage the boot and reboot operations use.
kern_sources(PORTABLE vlx_re.cc vlx_bootmask.cc vlx_re_default.cc vlx_re_models.cc vlx_re_ident.cc vlx_cmos.cc
    vlx_bootdev_tables.cc vlx_bootstore.cc vlx_reboot_reason.cc vlx_serialid.cc vlx_prodinfo.cc
    vlx_prodinfo_chassis.cc vlx_scb.cc vlx_iri.cc vlx_re_mac.cc vlx_watchdog.cc vlx_dog_boards.cc vlx_dog_ich.cc
    vlx_at24c32.cc vlx_at24c32_xfer.cc vlx_slotmap.cc vlx_board_settings.cc
    vlx_fpga_int.cc)
# Mastership between the two routing engines and its chassis hooks.
kern_sources(PORTABLE vlx_mastership.cc vlx_mastership_hooks.cc vlx_tnp.cc)
# The Yukon management port's switch and MAC setter.
kern_sources(PORTABLE vlx_yk_mgmt.cc)
# The rate limiter and the index buckets of the board's tables.
kern_sources(PORTABLE vlx_ratelimit.cc index_bucket.cc)
# The flash-window devices and the boards' operations around them.
kern_sources(PORTABLE vlx_vlmem.cc vlx_mmops.cc)
