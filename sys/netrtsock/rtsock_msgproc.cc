// The message types' layout versions and the two dispatch tables. A
// family whose handler is not built yet keeps its flags and a null handler:
// its requests are refused as unknown until it lands.

#include "netflow/rtsock_aggr.h"
#include "netflow/rtsock_flow_stats.h"
#include "netflow/rtsock_cp.h"
#include "netrtsock/rtsock_cos_fqstats.h"
#include "netrtsock/rtsock_cos_mproc.h"
#include "netrtsock/rtsock_handlers.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_ifdest.h"
#include "netrtsock/rtsock_ifrtb.h"
#include "netrtsock/rtsock_ifstats.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_mac_msg.h"
#include "netrtsock/rtsock_mgr_msg.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_rnhs.h"
#include "netrtsock/rtsock_rtb.h"
#include "netrtsock/rtsock_rtcs_msg.h"
#include "netrtsock/rtsock_rts.h"
#include "netrtsock/rtsock_rtstats.h"
#include "netrtsock/rtsock_commit_msg.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_dfw_stats.h"
#include "netrtsock/rtsock_pfe_msg.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netrtsock/rtsock_kelvad.h"
#include "netrtsock/rtsock_l2tp.h"
#include "netrtsock/rtsock_async_opaque.h"
#include "netrtsock/rtsock_monitor.h"
#include "netrtsock/rtsock_ksync.h"
#include "netrtsock/rtsock_kvr.h"
#include "netrtsock/rtsock_sysconf_msg.h"
#include "netrtsock/rtsock_sample.h"
#include "netrtsock/rtsock_pic.h"
#include "netrtsock/rtsock_stp.h"
#include "netrtsock/rtsock_var.h"

namespace kernel {

const char *const rtm_op_names[RTM_N_OPS] = {"none", "add", "change", "delete", "get",
    "get-next", "clear", "delete-all", "add-and-get", "change-and-get"};

constinit const uint8_t rts_versions[RTM_N_TYPES + 1] = {RTM_N_TYPES,
    88, 88, 93, 93, 91, 93, 95, 90, 90, 0, 96, 89, 89, 89, 89, 89, 90, 89, 89, 90, 90,
    91, 91, 91, 89, 90, 89, 101, 89, 90, 88, 88, 88, 89, 88, 89, 88, 89, 88, 88, 89, 89,
    89, 91, 89, 89, 89, 89, 89, 89, 89, 91, 91, 91, 89, 88, 92, 90, 90, 89, 89, 89, 89,
    89, 89, 89, 89, 89, 89, 90, 90, 88, 91, 90, 90, 90, 90, 90, 89, 88, 88, 88, 88, 88,
    88, 88, 91,
};

// Plain requests; the flags 0x2 of every type are read here.
constinit rts_msgproc_entry rts_msgproc[RTM_N_TYPES + 1] = {
    /*  0 -               */ {nullptr, 0, 0},
    /*  1 rtb             */ {nullptr, 0, 0},
    /*  2 rt              */ {nullptr, 7, 0},
    /*  3 rt_data         */ {nullptr, 2, 0},
    /*  4 rts             */ {rts_rtsmproc, 4, 0},
    /*  5 ifd             */ {nullptr, 7, 0},
    /*  6 ifl             */ {nullptr, 7, 0},
    /*  7 iff             */ {nullptr, 0, 0},
    /*  8 ifa             */ {nullptr, 0, 0},
    /*  9 -               */ {nullptr, 0, 0},
    /* 10 rnh             */ {nullptr, 0, 0},
    /* 11 -               */ {nullptr, 2, 0},
    /* 12 rtm             */ {nullptr, 2, 0},
    /* 13 mgr             */ {nullptr, 0, 0},
    /* 14 dfw             */ {nullptr, 1, 0},
    /* 15 ifds            */ {rts_ifdsmproc, 6, 0},
    /* 16 ifls            */ {rts_iflsmproc, 6, 0},
    /* 17 ifda            */ {rts_ifdamproc, 0, 0},
    /* 18 ifdst           */ {nullptr, 0, 0},
    /* 19 ifmm            */ {nullptr, 2, 0},
    /* 20 ifdalm          */ {rts_ifdalmproc, 4, 0},
    /* 21 rnhs            */ {rts_rnhsmproc, 4, 0},
    /* 22 dfws            */ {rts_dfwsmproc, 2, 0},
    /* 23 dfwl            */ {rts_dfwlmproc, 2, 0},
    /* 24 pfei            */ {rts_pfeimproc, 6, 0},
    /* 25 pfes            */ {rts_pfesmproc, 0, 0},
    /* 26 rtstats         */ {rts_rtstatsmproc, 0, 0},
    /* 27 ifvc            */ {rts_ifvcmproc, 0, 0},
    /* 28 ntbl            */ {nullptr, 0, 0},
    /* 29 rtcs            */ {rts_rtcsmproc, 2, 0},
    /* 30 ifrtb           */ {rts_ifrtbmproc, 0, 0},
    /* 31 cosinfo         */ {rts_cosinfomproc, RTS_MP_NONCONTIG, 0},
    /* 32 cosfabric       */ {rts_cosfabricmproc, RTS_MP_NONCONTIG, 0},
    /* 33 cosfqstats      */ {nullptr, 0, 0},
    /* 34 cosclass        */ {rts_cosclassmproc, RTS_MP_NONCONTIG, 0},
    /* 35 cospolicy       */ {rts_cospolicymproc, RTS_MP_NONCONTIG, 0},
    /* 36 cosred          */ {rts_cosredmproc, RTS_MP_NONCONTIG, 0},
    /* 37 cosrewrt        */ {rts_cosrewrtmproc, RTS_MP_NONCONTIG, 0},
    /* 38 cospolicer      */ {rts_cospolicermproc, RTS_MP_NONCONTIG, 0},
    /* 39 cosshaper       */ {rts_cosshapermproc, RTS_MP_NONCONTIG, 0},
    /* 40 sample          */ {nullptr, 0, 0},
    /* 41 sadb            */ {rts_sadbmproc, 4, 0},
    /* 42 pkcsreq         */ {rts_pkcsreqmproc, 0, 0},
    /* 43 monitor         */ {rts_monitormproc, 0, 0},
    /* 44 mon_state       */ {rts_mon_statemproc, 0, 0},
    /* 45 pkcsreply       */ {nullptr, 0, 0},
    /* 46 ifvp            */ {nullptr, 0, 0},
    /* 47 ifs             */ {rts_ifsmproc, 0, 0},
    /* 48 sysconf         */ {nullptr, 0, 0},
    /* 49 commit_proposal */ {nullptr, 0, 0},
    /* 50 sadbs           */ {rts_sadbsmproc, 0, 0},
    /* 51 mac_db          */ {rts_mac_dbmproc, 6, 0},
    /* 52 mac_stats       */ {rts_mac_statsmproc, 4, 0},
    /* 53 kelvad          */ {rts_kelvadmproc, 0, 0},
    /* 54 kelvad_ipsec    */ {nullptr, 0, 0},
    /* 55 cosglobal       */ {rts_cosglobalmproc, RTS_MP_NONCONTIG, 0},
    /* 56 l2tp            */ {rts_l2tpmproc, 0, 0},
    /* 57 l2tp_async      */ {nullptr, 0, 0},
    /* 58 cp_params       */ {rts_cp_paramsmproc, 0, 0},
    /* 59 iif_cp_map      */ {rts_iif_cp_mapmproc, RTS_MP_LONG | RTS_MP_NONCONTIG, 0},
    /* 60 cp_fspec        */ {rts_cp_fspecmproc, RTS_MP_LONG | RTS_MP_NONCONTIG, 0},
    /* 61 iif_fspec_map   */ {rts_iif_fspec_mapmproc, 0, 0},
    /* 62 cp_dst_unavail  */ {nullptr, 0, 0},
    /* 63 cp_file_fail    */ {nullptr, 0, 0},
    /* 64 cp_ovload       */ {nullptr, 0, 0},
    /* 65 cp_mem_ovload   */ {nullptr, 0, 0},
    /* 66 cp_stats        */ {rts_cp_statsmproc, 0, 0},
    /* 67 cp_file_stats   */ {rts_cp_file_statsmproc, 0, 0},
    /* 68 pic             */ {nullptr, 0, 0},
    /* 69 ksync           */ {nullptr, 0, 0},
    /* 70 iffs            */ {rts_iffsmproc, 6, 0},
    /* 71 cosfragmap      */ {rts_cosfragmapmproc, RTS_MP_NONCONTIG, 0},
    /* 72 gencfg          */ {nullptr, 0, 0},
    /* 73 aggr_hist       */ {rts_aggr_histmproc, 0, 0},
    /* 74 aggr_inst       */ {rts_aggr_instmproc, 0, 0},
    /* 75 aggr_flt        */ {rts_aggr_fltmproc, 0, 0},
    /* 76 aggr_flft       */ {rts_aggr_flftmproc, 0, 0},
    /* 77 aggr_cfg        */ {rts_aggr_cfgmproc, 0, 0},
    /* 78 aggr_stats      */ {rts_aggr_statsmproc, 0, 0},
    /* 79 async_opaque    */ {rts_async_opaqueproc, RTS_MP_PRIVONLY, 0},
    /* 80 kvr             */ {rts_kvrmproc, RTS_MP_OWNPERM, 0},
    /* 81 pfe_dwn_map     */ {rts_pfe_dwn_map_proc, 0, 0},
    /* 82 stp             */ {nullptr, 0, 0},
    /* 83 nh_composite    */ {nullptr, 0, 0},
    /* 84 -               */ {nullptr, 0, 0},
    /* 85 ifscli          */ {nullptr, 0, 0},
    /* 86 gencfg_stats    */ {rts_gencfg_statsmproc, 2, 0},
    {nullptr, 0, 0},
};

// Requests that arrive TLV- or IDR-encoded and are decoded first.
constinit rts_msgproc_entry rts_msgproc_idl[RTM_N_TYPES + 1] = {
    /*  0 -               */ {nullptr, 0, 0},
    /*  1 rtb             */ {rts_rtbmproc, 0, 0},
    /*  2 rt              */ {rts_rtmproc, 4, 0},
    /*  3 rt_data         */ {nullptr, 0, 0},
    /*  4 rts             */ {nullptr, 0, 0},
    /*  5 ifd             */ {rts_ifdmproc, 4, 0},
    /*  6 ifl             */ {rts_iflmproc, 4, 0},
    /*  7 iff             */ {rts_iffmproc, 4, 0},
    /*  8 ifa             */ {rts_ifamproc, 4, 0},
    /*  9 -               */ {nullptr, 0, 0},
    /* 10 rnh             */ {rts_rnhmproc, 4, 0},
    /* 11 -               */ {nullptr, 0, 0},
    /* 12 rtm             */ {rts_rtmmproc, 0, 0},
    /* 13 mgr             */ {rts_mgrmproc, 0, 0},
    /* 14 dfw             */ {rts_dfwmproc, 0, 0},
    /* 15 ifds            */ {nullptr, 0, 0},
    /* 16 ifls            */ {nullptr, 0, 0},
    /* 17 ifda            */ {nullptr, 0, 0},
    /* 18 ifdst           */ {rts_ifdstmproc, 0, 0},
    /* 19 ifmm            */ {nullptr, 0, 0},
    /* 20 ifdalm          */ {nullptr, 0, 0},
    /* 21 rnhs            */ {nullptr, 0, 0},
    /* 22 dfws            */ {nullptr, 0, 0},
    /* 23 dfwl            */ {nullptr, 0, 0},
    /* 24 pfei            */ {nullptr, 0, 0},
    /* 25 pfes            */ {nullptr, 0, 0},
    /* 26 rtstats         */ {nullptr, 0, 0},
    /* 27 ifvc            */ {nullptr, 0, 0},
    /* 28 ntbl            */ {rts_ntblmproc, 0, 0},
    /* 29 rtcs            */ {nullptr, 0, 0},
    /* 30 ifrtb           */ {nullptr, 0, 0},
    /* 31 cosinfo         */ {nullptr, 0, 0},
    /* 32 cosfabric       */ {nullptr, 0, 0},
    /* 33 cosfqstats      */ {rts_cosfqstatsmproc, 0, 0},
    /* 34 cosclass        */ {nullptr, 0, 0},
    /* 35 cospolicy       */ {nullptr, 0, 0},
    /* 36 cosred          */ {nullptr, 0, 0},
    /* 37 cosrewrt        */ {nullptr, 0, 0},
    /* 38 cospolicer      */ {nullptr, 0, 0},
    /* 39 cosshaper       */ {nullptr, 0, 0},
    /* 40 sample          */ {rts_samplemproc, 0, 0},
    /* 41 sadb            */ {nullptr, 0, 0},
    /* 42 pkcsreq         */ {nullptr, 0, 0},
    /* 43 monitor         */ {nullptr, 0, 0},
    /* 44 mon_state       */ {nullptr, 0, 0},
    /* 45 pkcsreply       */ {nullptr, 0, 0},
    /* 46 ifvp            */ {rts_ifvpmproc, 0, 0},
    /* 47 ifs             */ {nullptr, 0, 0},
    /* 48 sysconf         */ {rts_sysconfmproc, 0, 0},
    /* 49 commit_proposal */ {rts_commit_proposalmproc, 0, 0},
    /* 50 sadbs           */ {nullptr, 0, 0},
    /* 51 mac_db          */ {nullptr, 0, 0},
    /* 52 mac_stats       */ {nullptr, 0, 0},
    /* 53 kelvad          */ {nullptr, 0, 0},
    /* 54 kelvad_ipsec    */ {nullptr, 0, 0},
    /* 55 cosglobal       */ {nullptr, 0, 0},
    /* 56 l2tp            */ {nullptr, 0, 0},
    /* 57 l2tp_async      */ {nullptr, 0, 0},
    /* 58 cp_params       */ {nullptr, 0, 0},
    /* 59 iif_cp_map      */ {nullptr, 0, 0},
    /* 60 cp_fspec        */ {nullptr, 0, 0},
    /* 61 iif_fspec_map   */ {nullptr, 0, 0},
    /* 62 cp_dst_unavail  */ {nullptr, 0, 0},
    /* 63 cp_file_fail    */ {nullptr, 0, 0},
    /* 64 cp_ovload       */ {nullptr, 0, 0},
    /* 65 cp_mem_ovload   */ {nullptr, 0, 0},
    /* 66 cp_stats        */ {nullptr, 0, 0},
    /* 67 cp_file_stats   */ {nullptr, 0, 0},
    /* 68 pic             */ {rts_picmproc, 0, 0},
    /* 69 ksync           */ {rts_ksyncmproc, 0, 0},
    /* 70 iffs            */ {nullptr, 0, 0},
    /* 71 cosfragmap      */ {nullptr, 0, 0},
    /* 72 gencfg          */ {rts_gencfgmproc, 3, 0},
    /* 73 aggr_hist       */ {nullptr, 0, 0},
    /* 74 aggr_inst       */ {nullptr, 0, 0},
    /* 75 aggr_flt        */ {nullptr, 0, 0},
    /* 76 aggr_flft       */ {nullptr, 0, 0},
    /* 77 aggr_cfg        */ {nullptr, 0, 0},
    /* 78 aggr_stats      */ {nullptr, 0, 0},
    /* 79 async_opaque    */ {nullptr, 0, 0},
    /* 80 kvr             */ {nullptr, 0, 0},
    /* 81 pfe_dwn_map     */ {nullptr, 0, 0},
    /* 82 stp             */ {rts_stpmproc, 0, 0},
    /* 83 nh_composite    */ {rts_nh_composite_mproc, 0, 0},
    /* 84 -               */ {nullptr, 0, 0},
    /* 85 ifscli          */ {nullptr, 0, 0},
    /* 86 gencfg_stats    */ {nullptr, 0, 0},
    {nullptr, 0, 0},
};

} // namespace kernel
