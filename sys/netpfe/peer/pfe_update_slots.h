#pragma once
// The per-type update routines of the class update vectors (see
// pfe_update.h for the calling convention), for the kinds of state whose
// routines live in the peer manager itself.

#include "netpfe/peer/pfe_peer.h"

namespace kernel {

// Line-card-chassis routing engines, which acknowledge deletes.
inline constexpr uint32_t PEER_TYPE_LCC = 12;

// Routing-engine class: the master's state in routing-socket form, each
// message carrying its ifstate record's address as the acknowledgement
// cookie; what is not sent is acknowledged at once.
// What a routing-engine update routine does with a record it does not send:
// the backup has seen it and its acknowledgement position moves past it.
void re_ack_at_once(pfe_peer *peer, rts_ifstate *record);
// Sends each message of list as type/subtype, with record's cookie in its
// handle word (no record: no cookie); frees the list. 1 when all went out.
int re_send_stamped(pfe_peer *peer, uint16_t type, uint16_t subtype, rts_ifstate *record,
    mbuf *list);
void re_free_list(mbuf *list);
int re_client_id(const pfe_peer *peer);

int ifd_re_update(pfe_peer *peer, int op, void *object, void *handle);
int ifl_re_update(pfe_peer *peer, int op, void *object, void *handle);
int iff_re_update(pfe_peer *peer, int op, void *object, void *handle);
int ifa_re_update(pfe_peer *peer, int op, void *object, void *handle);
int rtb_re_update(pfe_peer *peer, int op, void *object, void *handle);
int rt_re_update(pfe_peer *peer, int op, void *object, void *handle);
int rnh_re_update(pfe_peer *peer, int op, void *object, void *handle);
int ntbl_re_update(pfe_peer *peer, int op, void *object, void *handle);
int dfw_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_fabric_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_policy_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_red_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_rewrt_table_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_rewrt_iflmap_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_class_table_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_class_iflmap_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_policer_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_shaper_re_update(pfe_peer *peer, int op, void *object, void *handle);
int sample_re_update(pfe_peer *peer, int op, void *object, void *handle);
int monitor_re_update(pfe_peer *peer, int op, void *object, void *handle);
int sysconf_re_update(pfe_peer *peer, int op, void *object, void *handle);
int ifvp_re_update(pfe_peer *peer, int op, void *object, void *handle);
int sadb_re_update(pfe_peer *peer, int op, void *object, void *handle);
int ifvc_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_global_re_update(pfe_peer *peer, int op, void *object, void *handle);
int pic_state_re_update(pfe_peer *peer, int op, void *object, void *handle);
int ksync_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_fragmap_table_re_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_fragmap_iflmap_re_update(pfe_peer *peer, int op, void *object, void *handle);
int gencfg_re_update(pfe_peer *peer, int op, void *object, void *handle);
int stp_re_update(pfe_peer *peer, int op, void *object, void *handle);
// The helpers of the route, route-table and next-hop members: deletes from
// the record's deletion identity, multicast-group routes in their own
// message, composite next hops with their composite body. Results as the
// update routines'.
int rtb_re_delete(pfe_peer *peer, rts_ifstate *record);
int rt_re_delete(pfe_peer *peer, rts_ifstate *record);
int mgr_re_update(pfe_peer *peer, int op, rts_ifstate *record, const rt *r);
int mgr_re_delete(pfe_peer *peer, rts_ifstate *record);
int rnh_comp_re_update(pfe_peer *peer, int op, rts_ifstate *record, rnh *nh);

// Slave vector: what a replicating backup applies from the master.
int ifl_slave_re_update(pfe_peer *peer, int op, void *object, void *handle);
int iff_slave_re_update(pfe_peer *peer, int op, void *object, void *handle);

// Forwarding-engine class: the interface slots (if_pfe.cc).
int ifd_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int ifl_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int iff_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int ifa_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
// A PIC's: devices, units and families through the peer type's delivery
// hook only; the IPv4 addresses of services units only.
int ifd_pic_update(pfe_peer *peer, int op, void *object, void *handle);
int ifl_pic_update(pfe_peer *peer, int op, void *object, void *handle);
int iff_pic_update(pfe_peer *peer, int op, void *object, void *handle);
int ifa_pic_update(pfe_peer *peer, int op, void *object, void *handle);

// Forwarding-engine class: the kinds of state whose engine messages this
// kernel does not build yet. Each consumes its record for the peer with a
// consumer log line naming the routine, so the queue never stalls on them.
int dfw_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_fabric_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_policy_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_red_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_rewrt_table_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_rewrt_iflmap_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_class_table_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_class_iflmap_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_policer_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_shaper_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int sample_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int monitor_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int sysconf_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int ifvp_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int sadb_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int ifvc_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_global_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int ksync_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_fragmap_table_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cos_fragmap_iflmap_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int gencfg_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int gencfg_pic_update(pfe_peer *peer, int op, void *object, void *handle);
// A services PIC's configuration blob (type 28) to a PIC peer, in pieces
// of what one message to it carries: the record's live blob, or its
// deletion identity for a delete. The send takes the blob's view.
int kelvad_cfg_pic_update(pfe_peer *peer, int op, void *object, void *handle);
struct kelvad_cfg_node;
int kelvad_cfg_pic_send(pfe_peer *peer, int op, const kelvad_cfg_node &n);
// A services PIC's L2TP global settings (type 36) and tunnel groups
// (type 32), from the record's node or its deletion identity.
int kelvad_l2tp_global_cfg_update(pfe_peer *peer, int op, void *object, void *handle);
int kelvad_l2tp_tunnel_group_cfg_update(pfe_peer *peer, int op, void *object, void *handle);
int kelvad_l2tp_tunnel_cfg_update(pfe_peer *peer, int op, void *object, void *handle);
int kelvad_l2tp_session_cfg_update(pfe_peer *peer, int op, void *object, void *handle);
int stp_pfe_update(pfe_peer *peer, int op, void *object, void *handle);

} // namespace kernel
