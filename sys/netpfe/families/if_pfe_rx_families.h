#pragma once
// Handlers of the IPC families other than interface management that the
// receive path dispatches by type (registered by if_pfe_msg_init). Each
// takes the header in host order and the payload as received, and returns
// 0, an error number, or EOPNOTSUPP for a subtype it does not serve.

#include "netpfe/peer/pfe_ipc.h"
#include "sys/types.h"

#include <initializer_list>

namespace kernel {

struct pfe_peer;
struct rts_ifstate_client;

int dfw_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int rt_pfe_cos_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int mon_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int pic_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
// A services PIC's IPsec message (type 21, subtype 19), to the daemons.
int pic_ipsec_msg_handler(const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int l2tp_pic_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int cp_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int gencfg_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
// The engines' statistics answers of blobs (subtype 17), piece by piece;
// the question to the engines that have seen the blob (272 bytes); the
// name of a major type as the engines number them.
int gencfg_pfe_stats_reply_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p,
    uint32_t plen);
struct pfestat_req;
struct gencfg_t;
[[nodiscard]] int gencfg_stats_send_msg(int op, uint8_t option, pfestat_req *req,
    const gencfg_t *g);
void gencfg_pfestat_postprocess(pfestat_req *req, void *arg);
const char *gencfg_ipc_get_majortype_string(int major);
// Installs the engines' side of blob statistics (start-up).
void pfe_gencfg_init();
int aggr_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
int async_opaque_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p,
    uint32_t plen);
int stp_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen);
// The entries of a PFE-state report (8 bytes each, as received).
int stp_handle_pfe_state_msg(pfe_peer *peer, const uint8_t *entries, uint32_t count);

// The spanning-tree code's handlers of the engines' reports; null
// without it (the reports are then dropped).
struct if_pfe_stp_hooks_t {
	void (*epoch_clear)(rts_ifstate_client *c, uint16_t index, uint8_t from, uint8_t to);
	void (*latest_clear)(rts_ifstate_client *c, uint16_t index, uint8_t epoch);
	void (*block_complete)(rts_ifstate_client *c, uint16_t index, uint8_t seq);
};
extern if_pfe_stp_hooks_t if_pfe_stp_hooks;
// Installs the interface layer's STP records as those handlers (start-up).
void pfe_stp_init(void *);

// Messages dropped for want of their service, by IPC type.
struct if_pfe_family_stats_t {
	uint32_t dropped[IPC_NTYPES];
};
extern if_pfe_family_stats_t if_pfe_family_stats;
// The limits of the lines that say a message was dropped so, and that a
// spanning-tree message had no peer or a wrong length.
struct rts_log_limit;
extern rts_log_limit if_pfe_family_drop_limit, if_pfe_stp_refused_limit;
// A card's error replies and malformed L2TP events: counted, their lines
// within one limit.
struct if_pfe_pic_drops_t {
	uint32_t error_replies;
	uint32_t l2tp_bad_version;
	uint32_t l2tp_bad_length;
};
extern if_pfe_pic_drops_t if_pfe_pic_drops;
extern rts_log_limit if_pfe_pic_refused_limit;

// A well-formed message of a service this kernel does not hold: counted,
// logged (within the shared limit) and taken (0).
int if_pfe_family_dropped(const char *who, const char *service, const ipc_msg_hdr *h);

void if_pfe_families_init();

} // namespace kernel
