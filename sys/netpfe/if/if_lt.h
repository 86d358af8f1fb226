#pragma once
// The logical-tunnel ("lt-") device of a tunnel PIC and its unit
// methods: created by name through the routing socket's device add, its
// units joined in pairs (net/lt/if_lt.h).

#include "net/lt/if_lt.h"
#include "netpfe/if/if_pfe_tun_dev.h"

namespace kernel {

struct mbuf;
struct pfe_peer;

extern ifd_creator ifd_lt_add;

// The device-info record's byte that gives the MACs units may use (the
// byte after the head this layer reads of the 92-byte media record).
constexpr uint32_t LT_MEDIA_NMACS_OFFSET = 32;

// op 1 create, 2 change, 3 delete.
int lt_ifdconf(ifd *d, int op, int namelen, const char *name, const void *rq, ifd **out);
int lt_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int lt_attach(lt_ifd *d);
// The forwarding-engine update: the tunnel devices' own.
inline constexpr auto lt_ifd_update = if_pfe_tun_ifd_update;
// Reads a device request's link-layer address into the device MAC
// record: 0 or 22.
[[nodiscard]] int lt_lladdr_parse(const uint8_t *rec, uint32_t held, sockaddr_dl *out);

// Units: op 1 add, 2 change, 3 delete.
int lt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
int lt_iflinfo(ifl *l, void *buf, int);
int lt_input(ifd *d, mbuf *m);
// The frame-relay receive of frame-relay units (set by the frame-relay
// layer; null: their frames are dropped).
extern int (*lt_fr_input)(ifd *d, mbuf *m);
int lt_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// Families 2, 7, 28, 37, 40, 47, 50 (the dispatcher refuses others with
// 43): op 1 add, 2 change, 3 delete.
struct iff_config_req;
int lt_iff_iffconfig(ifl *l, iff *f, int op, const iff_config_req *c, iff **out, void *filter);
int lt_iffinfo(int op, iff *f, void *buf, int);

// The VPLS family of a VPLS-class unit, which the VPLS layer installs
// (null: such families are refused with 22): its procedures and record
// size; the aux data (before the attach) and common data (after it),
// each logged on an error; a change's TLVs; the CE next hop (op 1, not
// while the peer is down) or its removal with the learnt addresses (op
// 3); a delete's release of all these but the aux data, which goes after
// the detach.
struct lt_vpls_ops {
	const iff_procs *procs;
	uint32_t size;
	int (*aux_add)(ifl *l, iff *f);
	void (*aux_remove)(ifl *l, iff *f);
	int (*common_add)(ifl *l, iff *f, const iff_config_req *rq);
	int (*change)(iff *f, const iff_config_req *rq, bool *changed);
	void (*routes_update)(iff *f, int op);
	void (*release)(iff *f);
	// The family's info items, as the device's iffinfo (not for a delete).
	int (*iffinfo)(int op, iff *f, uint8_t *buf);
};
extern const lt_vpls_ops *lt_vpls_hooks;

int if_lt_modevent(int event);
// Tells the IPv4 and ISO bindings of lt units that the module is here.
void lt_family_ops_attach();

} // namespace kernel
