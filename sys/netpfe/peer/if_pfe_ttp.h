#pragma once
// TTP: the routing engine's own packets to and from the forwarding
// engines, carried in TNP protocol 5. Output prepends the 20-byte header
// (and for device frames the device's rewrite bytes) and picks the engine
// (plane); input strips the headers, finds the unit, taps it and hands
// the packet to its protocol.

#include "ifjournal/ifs_peer_report.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;

// Header towards an engine (big-endian; hint bytes as written).
struct ttp_tx_hdr {
	uint8_t th_type;	// 2 device frame, 4 layer-3 packet
	uint8_t th_zero;
	uint8_t th_proto;
	uint8_t th_prio;
	uint32_t th_index;	// type 4: unit index; type 2: device index
	uint16_t th_len;
	uint16_t th_destmask;
	uint32_t th_nh;
	uint8_t th_hint[4];
};
static_assert(sizeof(ttp_tx_hdr) == 20);
static_assert(offsetof(ttp_tx_hdr, th_index) == 4);
static_assert(offsetof(ttp_tx_hdr, th_len) == 8);
static_assert(offsetof(ttp_tx_hdr, th_destmask) == 10);
static_assert(offsetof(ttp_tx_hdr, th_hint) == 16);

// Header from an engine (big-endian).
struct ttp_rx_hdr {
	uint8_t tr_type;	// 1 device frame, 3 layer-3 packet, 5 tap packet
	uint8_t tr_prio;
	uint8_t tr_proto;
	uint8_t tr_pad;
	uint32_t tr_ifl;
	uint16_t tr_len;
	uint16_t tr_destmask;
	uint32_t tr_nh;
	uint32_t tr_hint;
};
static_assert(sizeof(ttp_rx_hdr) == 20);
static_assert(offsetof(ttp_rx_hdr, tr_ifl) == 4);
static_assert(offsetof(ttp_rx_hdr, tr_len) == 8);
static_assert(offsetof(ttp_rx_hdr, tr_hint) == 16);

enum : uint8_t {
	TTP_TYPE_RX_DEVICE = 1, TTP_TYPE_TX_DEVICE = 2, TTP_TYPE_RX_L3 = 3, TTP_TYPE_TX_L3 = 4,
	TTP_TYPE_RX_TAP = 5,
};
constexpr uint32_t TTP_HDRLEN = 20;
// The packet tag naming the engine protocol (one byte) of a packet the
// engine is to send as layer-3 output.
constexpr int MTAG_PFE_PROTO = 47;
constexpr uint32_t TTP_HINT_DEBUG = 0x80000000u;
constexpr uint32_t TTP_HINT_LOCAL = 0x40000u;

// Forwarding-engine tag record at the head of received data: magic,
// data length, then 28 more bytes and the data.
constexpr uint32_t PFE_TAG_MAGIC_IN = 0x9110115;
constexpr uint32_t PFE_TAG_HDRLEN = 36;

// Counters (diagnostics).
enum : int {
	TTPS_SENT = 0, TTPS_NO_ENGINE = 1, TTPS_DOWN = 2, TTPS_NO_CTX = 3, TTPS_NOBUFS = 4,
	TTPS_IN_DEVICE = 5, TTPS_IN_PROTO0 = 6, TTPS_IN_BACKUP = 46, TTPS_IN_NO_IFL = 47,
	TTPS_IN_NOMEM = 48, TTPS_IN_BADTYPE = 49, TTPS_IN_TAP = 50, TTPS_IN_LOCAL = 51,
	// Input from a TNP address that is no active engine peer, and input
	// naming a unit whose device that peer does not hold.
	TTPS_IN_NOT_PEER = 52, TTPS_IN_NOT_HELD = 53,
	TTPS_NCOUNTERS = 54,
};
extern uint64_t if_pfe_ttp_stats[TTPS_NCOUNTERS];
inline int ttp_proto_counter(uint32_t p) { return TTPS_IN_PROTO0 + (p < 40 ? int(p) : 0); }

// Settings.
extern int ttp_outputmode, ttp_outputslot, ttp_protobug, ttp_l3_only_bug;
extern uint32_t ttp_outputmask, ttp_outputaddr;
extern uint32_t ttp_current_slot;
// The TTP plane map and output mask of the system configuration
// (peer_sysconf_ops).
void if_pfe_ttp_map_get(uint8_t out[6]);
void if_pfe_ttp_map_set(const uint8_t in[6]);
uint32_t if_pfe_ttp_outputmask_get();
void if_pfe_ttp_outputmask_set(uint32_t mask);

// The device's TTP parameters, kept in its PFE context.
struct if_pfe_ttp_params {
	uint16_t tp_destmask;
	uint8_t tp_a, tp_b;	// rewrite filling
	uint8_t tp_rewrite_len;
	uint8_t tp_pad[3];
};
static_assert(sizeof(if_pfe_ttp_params) == 8);
static_assert(sizeof(if_pfe_ttp_params) <= sizeof(if_pfe_context::pc_word));
inline if_pfe_ttp_params *
if_pfe_ttp_params_of(if_pfe_context *ctx)
{
	return reinterpret_cast<if_pfe_ttp_params *>(ctx->pc_word);
}

// What goes into a header towards an engine.
struct ttp_tx_args {
	uint8_t type, proto, prio;
	uint32_t index;
	uint32_t pktlen;	// the packet behind the headers
	uint32_t rewrite_len, cookie_len, tag_len;
	uint16_t destmask;
	uint8_t hint16, hint19;
};
// Fills the 20-byte header; the header bytes in front of the packet
// (20, the tag, for type 2 rewrite and cookie) in *hdrlen. EMSGSIZE when
// the TTP length does not fit its 16 bits.
[[nodiscard]] int ttp_tx_hdr_build(const ttp_tx_args &a, uint8_t *out, uint32_t *hdrlen);

// The engine's protocol number of a layer-3 protocol (get_l3_proto's).
uint8_t if_pfe_ttp_pfe_proto(int l3proto);

// Plane selection: the TNP address of the engine that takes a packet of
// an FPC slot; ENOENT when none can.
[[nodiscard]] int if_pfe_ttp_select_plane(uint32_t slot, uint32_t *addr_out);
// Whether the peer is a plane the selection may choose for the slot, so
// the engine that carries the slot's packets both ways: 1 or 0; -1 for a
// peer type that is no plane.
struct pfe_peer;
int if_pfe_ttp_plane_holds_slot(const pfe_peer *peer, uint32_t slot);
uint32_t pfe_peer_get_active_feb_slot(uint32_t slot);

// Room for hl bytes in front of a packet: in place when its first buffer
// has them writable, else in a new buffer; the packet length grows. Null
// (the packet freed) when neither works.
mbuf *if_pfe_ttp_prepend(mbuf *m, uint32_t hl);
// The output method of engine-backed devices; always consumes m. The
// unit a packet leaves by is its header's lookup_ifl_index.
[[nodiscard]] int if_pfe_ttp_output(ifd *d, mbuf *m);
// A host frame leaving by a unit of an IRB device (port type 80) takes
// the layer-2 header of the unit's bridge domain in front: the IRB
// module's step, set when it loads (0, or an error with the frame freed).
inline constexpr uint16_t IF_PFE_IRB_PORTTYPE = 80;
extern int (*if_pfe_irb_append_rewrite)(mbuf **m, ifl *irb);
// A host frame leaving by a port of a wenpic PIC carries the PIC's 16-byte
// rewrite-information record in front (kind 1 for keepalives): the WAN
// layer's step, set at its start (0, or an error with the frame freed).
extern int (*if_pfe_wenpic_append_rewrite)(mbuf **m, ifl *l, ifd *d, int kind);
// The products and port types whose frames take that record.
bool if_pfe_wenpic_port(const ifd *d);
// The forms of a device's getrewrite and modifyrewrite methods that the
// output calls (they sit in the method vector as ifd_method_t): the
// unit's cookie and its length (null: none), and the per-packet change of
// the packet's copy of it.
using ttp_getrewrite_t = const uint8_t *(*)(ifl *l, uint8_t *len);
using ttp_modifyrewrite_t = int (*)(ifl *l, uint8_t *rw, uint8_t len, mbuf *m);
// Into and out of a method slot: through the generic function type, so
// that the call is made through the method's own type.
template <class F>
int (*ttp_method_slot(F f))(...)
{
	return reinterpret_cast<int (*)(...)>(reinterpret_cast<void (*)()>(f));
}
template <class F>
F
ttp_method_of(int (*slot)(...))
{
	return reinterpret_cast<F>(reinterpret_cast<void (*)()>(slot));
}
// TNP input's protocol-5 entry; always consumes m.
void if_pfe_ttp_input(mbuf *m);
// Protocol inputs by engine protocol number (2 IPv4, 6 IPv6, 10 CLNP,
// 5 tagged, 27 VPLS); an empty slot drops the packet.
using ttp_proto_input_t = void (*)(mbuf *m);
extern ttp_proto_input_t if_pfe_ttp_proto_input[40];
// Tap packets (type 5) after the taps.
extern void (*if_pfe_ttp_tap_input)(uint8_t proto, mbuf *m);
// Whether the engine holds a member device of bundle d: an engine punts
// what arrives on a member for the bundle's unit. Set by the aggregate
// core; null: bundles' units are taken from no engine.
extern bool (*if_pfe_ttp_bundle_held)(pfe_peer *peer, const ifd *d);
// Joins TTP input to TNP input.
void if_pfe_ttp_attach();

} // namespace kernel
