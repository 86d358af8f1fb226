#pragma once
// IPv4 on st units: tunnel endpoints whose traffic the forwarding
// engines carry to the peers. A point-to-point unit routes its subnet
// through one unicast next hop; a multipoint unit rejects its subnet and
// reaches each peer through a host route, a next hop and a virtual
// circuit of its own, made by the routing daemon's host-route requests
// whose gateway names the circuit. Under the network stack's
// serialisation; st_ifvc_add may sleep for memory.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"

namespace kernel {

struct ifa_req;
struct ifvc;
struct mbuf;
struct rt;
struct rtb;

extern const iff_procs in_st_procs;

// A subnet or peer next hop: a peer's carries its circuit key.
struct in_st_rnh {
	rnh base;
	uint32_t key;
	bool has_key;
};

[[nodiscard]] int in_st_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// The st media module's family dispatch: IPv4 to the binding, others 46.
[[nodiscard]] int st_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
[[nodiscard]] int in_st_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void in_st_nhfree(rnh *nh);
int in_st_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// A subnet or peer next hop of type 1 (reject) or 2 (unicast) to addr,
// owned by the address record, attached; null for another type or
// without memory.
rnh *in_st_nhalloc(int type, iff *f, const uint8_t *addr, uint32_t index, ifa *a);
// The rtrequest slot: peer host routes (op 1 add, 2 change the circuit,
// 3 delete).
[[nodiscard]] int in_st_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst,
    uint8_t type, uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
// Deletes a peer's route, its next hop and its circuit.
void in_st_rtdelete(ifl *l, rt *r);
[[nodiscard]] int in_st_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

// The unit's circuit of a key: 0, 17 when one exists, 12 without memory;
// and its removal (a missing circuit is an inconsistency that stops the
// system).
[[nodiscard]] int st_ifvc_add(ifl *l, ifvc **out, uint32_t key);
void st_ifvc_delete(ifl *l, uint32_t key);
// The circuit key a peer route's gateway names (the four bytes at 12,
// as stored): 0, 39 without a link-level address of 14 bytes, 22 with an
// address length below 4 or a record too short to hold the key. gw[0]
// is the record's length, which the caller has checked against the
// bytes it holds.
[[nodiscard]] int in_st_gateway_key(const uint8_t *gw, uint32_t *key);

int in_st_output(rnh *nh, mbuf *m, int flags);
int in_st_moutput(iff *f, mbuf *m, rnh *group);

} // namespace kernel
