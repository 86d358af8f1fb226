#pragma once
// The engine side of PPPoE sessions on the pp device: each unit is one
// session riding on a unit of another device. The daemon's option and
// session TLVs fill the unit's session record; a session that comes up
// gets its header, its channel on a queuing-PIC carrier and a channel
// substructure of the unit's ifstate record for the engines; the routing
// engine's own frames of a session leave through its carrier.

#include "ifjournal/rtsock_ifstate.h"
#include "netinet/media/in_pppoe.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;

inline constexpr uint16_t PPPOE_PORTTYPE = 67;
inline constexpr uint8_t PPPOE_MODE_SERVER = 1;
// Link encapsulations of the carrying unit.
inline constexpr uint8_t PPPOE_UNDER_ATM = 61, PPPOE_UNDER_ETHER = 62;
// The unit's ifstate substructure that carries the session's channel.
inline constexpr uint8_t PPPOE_CHAN_SUBSTRUCT = 11;
// Unit information TLVs of a session unit.
inline constexpr uint16_t PPPOE_TLV_OPTIONS = 132, PPPOE_TLV_SESSION = 133,
    PPPOE_TLV_ENCAP_STATS = 31, PPPOE_TLV_STATE = 134;

// TLV 132 value: the session's options (host order, as the daemon sends).
struct pppoe_opts_rec {
	char po_uifd_name[60];
	uint32_t po_uifl_unit;
	uint8_t po_mode;
	char po_text2[64];
	char po_text3[64];
	uint8_t po_reserved[3];
	uint32_t po_idle_timeout;
	uint32_t po_timer2;
} __attribute__((packed));
static_assert(sizeof(pppoe_opts_rec) == 204);
static_assert(offsetof(pppoe_opts_rec, po_mode) == 64);
static_assert(offsetof(pppoe_opts_rec, po_idle_timeout) == 196);

// TLV 133 value: a session change.
enum : uint8_t { PPPOE_SESS_UP = 1, PPPOE_SESS_DOWN = 2, PPPOE_SESS_RESOURCES = 3 };
struct pppoe_sess_rec {
	uint8_t pr_op;
	uint8_t pr_flags;		// bit 0: free the channel when the session goes
	uint16_t pr_reserved;
	uint32_t pr_uifl_index;
	uint16_t pr_session_id;
	uint8_t pr_block[64];
	uint8_t pr_peer[6];
	uint8_t pr_order;		// down: detach PPP before clearing the attached word
	uint8_t pr_reserved2;
	uint16_t pr_max_payload;
} __attribute__((packed));
static_assert(sizeof(pppoe_sess_rec) == 84);
static_assert(offsetof(pppoe_sess_rec, pr_peer) == 74);
static_assert(offsetof(pppoe_sess_rec, pr_max_payload) == 82);

// TLV 134 value: the session's state as the unit information gives it.
struct pppoe_state_rec {
	uint8_t pt_up;
	uint8_t pt_reserved;
	uint16_t pt_session_id;
	uint8_t pt_block[64];
	uint8_t pt_peer[6];
} __attribute__((packed));
static_assert(sizeof(pppoe_state_rec) == 74);
// The three TLVs' bytes behind the generic unit information.
inline constexpr uint32_t PPPOE_LINFO_LEN = 208 + 28 + 80;

// The session record of a unit of the pp device (M_IFLOGICAL), the
// unit's media record.
struct if_pfe_pppoe_sess {
	uint16_t ps_session_id;
	uint8_t ps_flags;		// bit 0: the carrier is a queuing-PIC port
	uint8_t ps_mode;
	uint32_t ps_idle_timeout;
	uint32_t ps_timer2;
	char ps_uifd_name[60];
	uint8_t ps_uifd_namelen;
	uint32_t ps_uifl_unit;
	uint32_t ps_uifl_index;
	char ps_text2[64];
	char ps_text3[64];
	uint8_t ps_block[64];
	uint8_t ps_peer[6];
	uint8_t ps_lenoff;		// where the header's PPPoE length field lies
	uint8_t ps_hdrlen;
	uint32_t ps_up;
	uint32_t ps_ppp_attached;
	uint16_t ps_max_payload;
	uint8_t ps_rwlen;
	uint8_t ps_rewrite[PPPOE_RW_AREA];
};
enum : uint8_t { PPPOE_SF_QPIC = 0x1 };

// The channel substructure the engines learn a session from.
struct pppoe_chan_ss {
	rts_ifstate_substruct pc_head;
	ifl *pc_owner;
	uint16_t pc_pp_index;
	uint16_t pc_uifd_index;
	uint8_t pc_fpc;
	uint8_t pc_peer[6];
	uint32_t pc_uifl_index;
	uint32_t pc_ifl_index;
	uint16_t pc_session_id;
	uint32_t pc_op;			// 1 up, 3 otherwise
	uint8_t pc_remove;
};

// What the PPPoE layer above does for the engine side: attach PPP to a
// session unit with layer 1 ready, detach it, put a unit on or off its
// idle check, give an ATM carrier a session VC, tie or untie an ATM unit
// and the server session it carries, and fill the unit's 24-byte
// encapsulation statistics. Null until that layer loads; the steps are
// then skipped.
struct pfe_pppoe_wan_ops {
	void (*ppp_attach)(ifd *d, ifl *l);
	void (*ppp_detach)(ifl *l);
	void (*idle_list)(uint32_t index, bool on);
	int (*atm_session_id)(ifd *d, uint16_t *id);
	void (*atm_server)(ifl *atm_unit, ifl *session);
	void (*encap_stats)(ifl *l, uint8_t out[24]);
};
extern const pfe_pppoe_wan_ops *pfe_pppoe_wan;

// The unit's session record, made on first need (null: not a unit of
// the pp device, or no memory).
if_pfe_pppoe_sess *if_pfe_pppoe_sess_of(ifl *l, bool create);
void if_pfe_pppoe_sess_free(ifl *l);
// The carrying device named by the options, or null.
ifd *if_pfe_pppoe_uifd(const if_pfe_pppoe_sess *s);
bool if_pfe_pppoe_qpic(const ifd *d);

// The unit TLVs 132 and 133 (value of vlen bytes): 0, 22 for a value of
// another length or a unit of another device, 12 without memory.
[[nodiscard]] int if_pfe_pppoe_unit_tlv(ifd *d, ifl *l, uint16_t type, const uint8_t *value,
    uint32_t vlen);
void if_pfe_pppoe_options_proc(ifd *d, ifl *l, const pppoe_opts_rec *value);
void if_pfe_pppoe_update(ifd *d, ifl *l, const pppoe_sess_rec *value);

// The session header to the carrier's setrewrite method: 0, 22 without
// unit or carrier, or the method's error.
[[nodiscard]] int if_pfe_pppoe_set_cookie(ifl *l, ifl *under);
// The rewrite method (the output's getrewrite form): the session header
// and its length (0 and null without one).
const uint8_t *if_pfe_pppoe_getrewrite(ifl *l, uint8_t *len);

// Completion of a channel substructure (op 1 up, 3 delete).
void pppoe_chan_update_done(rts_ifstate_substruct *node, int op, int forced);
// The delete completion run at once for a unit (op 3): 0 or 2.
int if_pfe_pppoe_chan_update_done(ifl *l, int op);
void if_pfe_pppoe_release_session_resrc(ifl *l);

// Queuing-PIC channel ids on the carrier's channel map: 0 or 28.
[[nodiscard]] int if_pfe_pppoe_merrow_get_new_chan(ifd *d, uint16_t *id);
int if_pfe_pppoe_merrow_clear_chan(ifd *d, uint16_t id);
int if_pfe_pppoe_merrow_free_chan(ifd *d, uint16_t id);
[[nodiscard]] int if_pfe_pppoe_merrow_alloc_new_session_resrc(ifd *d, ifl *l);

// Sets the PPPoE length field of a frame already behind the session's
// header: 0, or 50 when the header is unknown or the frame shorter.
[[nodiscard]] int if_pfe_pppoe_frame_length(const if_pfe_pppoe_sess *s, mbuf *m);
// The pp device's output: a frame already behind its session header,
// the length field set, out through the carrier. 0 or the TTP result;
// 50 (frame dropped) without session, carrier or a header that fits.
int if_pfe_pppoe_output(ifd *d, mbuf *m);
// Unit information: the generic TLVs, then (unless op 3) TLVs 132, 31
// and 134; with a null buffer their length. 0 when they do not fit.
int if_pfe_pppoe_linfo(int op, ifl *l, uint8_t *buf, uint32_t room);
int if_pfe_pppoe_ifl_linfo(ifl *l, void *buf, int);

} // namespace kernel
