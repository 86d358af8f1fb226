#pragma once
// IPv4 on the card-facing units that carry a small fixed header in
// front of each packet for the card: monitoring units (an 8-byte
// monitoring header; the routing engine's own packets to their next hops
// are dropped), PIC-peer units (a header by the peer card's type) and
// ovmk units (a 14-byte header in Ethernet form). Under the network
// stack's serialisation; the rewrite getters fill static buffers.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"

namespace kernel {

struct ifa_req;
struct mbuf;

constexpr uint16_t PICPEER_PT = 78, OVMK_PT = 103;
constexpr int CARD_HDR_SHORT = 8, CARD_HDR_ETHER = 14;

extern const iff_procs in_monitor_procs, in_picpeer_procs, in_ovmk_procs;

[[nodiscard]] int in_monitor_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int in_picpeer_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int in_ovmk_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// The media modules' family dispatch: IPv4 to the bindings above (by the
// request's family, the family's own on a delete), others 46.
[[nodiscard]] int monitor_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int picpeer_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int ovmk_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// The next-hop request of monitoring families (the services one with
// packets dropped) and its free.
[[nodiscard]] int in_monitor_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
void in_monitor_nhfree(rnh *nh);

// Header builders: the header of the next hop into buffer, its length
// (0: none for the card).
int in_monitor_setrewrite(rnh *nh, uint8_t *buf);
int in_picpeer_setrewrite(rnh *nh, uint8_t *buf);
int in_picpeer_merrow_setrewrite(uint8_t *buf);
int in_picpeer_ether_setrewrite(uint8_t *buf);
int in_ovmk_setrewrite(rnh *nh, uint8_t *buf);
int in_ovmk_ether_setrewrite(uint8_t *buf);
// The header length a PIC-peer unit's card takes: 14 or 8.
int in_picpeer_hdrlen(const ifd *d);

int in_monitor_getrewrite(rnh *nh, int kind, void *out);
int in_picpeer_getrewrite(rnh *nh, int kind, void *out);
int in_ovmk_getrewrite(rnh *nh, int kind, void *out);

int in_monitor_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_picpeer_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_ovmk_rnhoutput(rnh *nh, mbuf *m, int flags);

[[nodiscard]] int in_monitor_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
[[nodiscard]] int in_picpeer_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
[[nodiscard]] int in_ovmk_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

// The link overhead of an ovmk device, set by its media module (null:
// none): the family MTU is the device's less it.
extern uint32_t (*ovmk_link_overhead)(const ifd *d);

} // namespace kernel
