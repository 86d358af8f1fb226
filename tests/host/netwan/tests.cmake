host_test(NAME netwan_tests SOURCES
  test_wan_link.cc)
# Synchronous PPP and Cisco HDLC over the interface model.
host_test(NAME netwan_sppp_tests SOURCES
  ../netinet/test_env.cc
  test_sppp.cc
  test_sppp_config.cc
  test_uppp_opts.cc)
# PPP units as multilink PPP members.
host_test(NAME netwan_mlppp_tests SOURCES
  ../netinet/test_env.cc
  test_mlppp.cc)
# Frame relay: the DLCI tree and the LMI procedures.
host_test(NAME netwan_fr_tests SOURCES
  test_fr_dlci.cc
  test_fr_lmi.cc
  test_fr_input.cc
  test_fr_dlciinfo.cc
  test_fr_ppp.cc
  test_fr_unit_updown.cc
  test_fr_ccc.cc)
# Frame relay's multipoint entries as an engine of the unit's record meets them.
host_test(NAME netwan_fr_mpt_tests SOURCES
  test_fr_mpt.cc)
# POS ports: options, statistics and information TLVs, the MTU rule.
host_test(NAME netwan_pos_tests SOURCES
  test_pos.cc)
# The routing engine's ATM layer: circuit tree, rates, OAM, retry queue,
# input and inverse ATMARP.
host_test(NAME netwan_atm_tests SOURCES
  ../netinet/test_env.cc
  atm_fixture.cc
  test_atm_tree.cc
  test_atm_ifl.cc
  test_atm_rates.cc
  test_atm_pending.cc
  test_atm_oam.cc
  test_atm_input.cc
  test_atm_member.cc
  test_atm_vc_ops.cc
  test_atm_vcchange.cc
  test_atm_vcinfo.cc)
# The ATM media module: VC indexes and the line layers under ATM ports.
host_test(NAME netwan_atmpfe_tests SOURCES
  ../netinet/test_env.cc
  atmpfe_cookie_test.cc
  atmpfe_vpi_test.cc
  atmpfe_vc2_test.cc)
host_test(NAME netwan_atmpfe_dsl_tests SOURCES
  atmpfe_dsl_test.cc)
# "at-" devices: add, configuration, information and the engine updates.
host_test(NAME netwan_atmpfe_dev_tests SOURCES
  ../netinet/test_env.cc
  atmpfe_dev_test.cc)
# The module's start: the "at-" prefix and the PPPoE inputs of ATM units.
host_test(NAME netwan_atmpfe_attach_tests SOURCES
  ../net/test_env.cc
  atmpfe_attach_test.cc)
# The ATM control socket through the system calls.
host_test(NAME netwan_atm_socket_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  atm_socket_test.cc)
# The devices' configuration TLVs, replayed.
fuzz_replay(atmpfe_tlv)
# The DSL line layer's replies, alarms and TLVs, replayed.
fuzz_replay(atmpfe_dsl)
# The per-VC statistics replies of ATM units, replayed.
fuzz_replay(atmpfe_vcstats)
# The ILMI/F4 unit beside the virtual paths, replayed.
fuzz_replay(atm_f4ilmi)
# Multilink frame relay: the link integrity protocol and the magic numbers.
host_test(NAME netwan_mfr_tests SOURCES
  test_mfr_lip.cc
  test_mfr_magic.cc
  test_mfr_bundle.cc)
# MFR member devices: unit, family, bundle membership and their input.
host_test(NAME netwan_mfr_link_tests SOURCES
  test_mfr_link.cc
  test_mlfr_link.cc)
# MFR bundle devices of link-services PICs and their member tables.
host_test(NAME netwan_mfr_bundle_dev_tests SOURCES
  test_mfr_bundle_dev.cc
  test_ls_mfr_opts.cc)
# Bundle units of link-services PICs: MFR units toward the engines
# (resynchronisation, the members' link requests, a backup's link next
# hops), a unit's bundle id, the module's unit bound, the members of a
# deleted bundle.
host_test(NAME netwan_ls_unit_tests SOURCES
  ../net/test_env.cc
  test_ls_mfr_resync.cc
  test_ls_maddr.cc
  test_ls_mlppp_unit.cc
  test_ls_bundle_members.cc)
# PPPoE discovery frames to the daemon's raw sockets, and the sessions.
host_test(NAME netwan_pppoe_tests SOURCES
  ../net/test_env.cc
  test_pppoe_disc.cc
  test_pppoe_sess.cc
  test_wenpic.cc)
# Link services: bundle ids, cookie headers and the PICs' requests.
host_test(NAME netwan_ls_tests SOURCES
  ../net/test_env.cc
  test_ls_bid.cc
  test_ls_cookie.cc
  test_ls_cookie_hdr.cc
  test_ls_vsp_input.cc
  test_ls_mfr_cfg.cc
  test_ls_pathmap.cc
  test_ls_input.cc
  test_ls_ioctl.cc
  test_ls_ioctl_req.cc
  test_ls_sendmsg.cc
  test_ls_bundle_opts.cc
  test_ls_bundle_removal.cc
  test_ls_rlsq.cc
  test_ls_rlsq_dev.cc
  test_ls_ifd.cc
  test_ls_devcfg.cc
  test_mfr_magic_info.cc)
# The extended link-services module: its bundle-id blocks and devices.
host_test(NAME netwan_lsx_tests SOURCES
  ../net/test_env.cc
  test_lsx_bid.cc
  test_lsx_ifd.cc)
# Bundle statistics of link-services and multilink PICs: the PICs'
# replies, the sums of redundant and MFR bundles, clears and repairs.
host_test(NAME netwan_ls_stat_tests SOURCES
  ../net/test_env.cc
  test_ls_stat_reply.cc
  test_ls_stat_sum.cc
  test_ls_stat_method.cc
  test_ls_stat_count.cc)
# The PICs' statistics replies, replayed.
fuzz_replay(ls_stat)
# Packets link-services PICs send up, replayed.
fuzz_replay(ls_input)
# Packets member-link devices hand up, replayed.
fuzz_replay(ls_member)
# The same, to devices of the extended module.
fuzz_replay(lsx_input)
# Option TLVs of link-services devices, replayed.
fuzz_replay(ls_tlv)
# Bundle options in bundle unit requests' addresses, replayed.
fuzz_replay(ls_bundle_sdl)
# Redundant-lsq family addresses, replayed.
fuzz_replay(rlsq_family)
# Dialer units: their configuration, PPP with the subordinate link, the
# activity filter and idle timer, the "dl" devices and their messages to
# the engines.
host_test(NAME netwan_dialer_tests SOURCES
  ../net/test_env.cc
  test_dialer_filter.cc
  test_dialer_msg.cc
  test_dialer_unit.cc
  test_dialer_chan_done.cc
  test_dialer_ml.cc
  test_dialer_family.cc
  test_dialer_nh_wait.cc)
# vp- devices: the prefix, the add checks, configuration, statistics.
host_test(NAME netwan_vp_tests SOURCES
  test_pfe_vp.cc)
# ISDN channels: devices, options, the push to an engine, D-channel
# status and the D-channel path to the raw interface sockets.
host_test(NAME netwan_isdn_tests SOURCES
  ../net/test_env.cc
  test_isdn.cc
  test_isdn_dc.cc
  test_isdn_dialer.cc)
# The ISDN channels' option TLVs, engine messages and D-channel input, replayed.
fuzz_replay(isdn)
# The modem device: creation, the command engine, call control and PPP's
# asynchronous framing over a fake transport.
host_test(NAME netwan_modem_tests SOURCES
  test_modem.cc)
# The modem as a dialer unit's subordinate.
host_test(NAME netwan_modem_dialer_tests SOURCES
  ../net/test_env.cc
  test_modem_dialer.cc)
# The modem's deframer, result-line matcher and daemon-command fuzz targets,
# replayed.
fuzz_replay(modem_deframe modem_at modem_opaque)
