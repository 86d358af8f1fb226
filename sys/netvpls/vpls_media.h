#pragma once
// The VPLS family on each medium: Ethernet customer-edge and core ports,
// Ethernet over ATM, lt, vt and lsi units. The instance (tables, flooding,
// learning, the packet path) lives beside this; here is the per-medium
// glue: making and removing the family with its aux and common data, the
// family's next hops and their outputs, and the input hand-off.

#include "netvpls/vpls_common_data.h"
#include "netvpls/vpls_tlv.h"
#include "net/if_fambind.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct vpls_tlv_block;

// The family record. Owner: the unit (iff_attach); freed by the delete.
struct vpls_media_iff {
	iff base;
	rnh *vmi_nh;		// the family's own next hop, attached; null until asked
	rnh *vmi_known_ucast_nh;	// lt only: the known-unicast next hop
	// vt and lsi: the mode and its two values, stored and reported only.
	uint32_t vmi_mode;
	uint32_t vmi_value[2];
	// The statistics extension a statistics reply points at: the
	// family's own, so that it lives as long as the reply may read it.
	vpls_iff_stats_ext vmi_stats_ext;
};
static_assert(offsetof(vpls_media_iff, base) == 0);
inline vpls_media_iff *vpls_media_of(iff *f) { return reinterpret_cast<vpls_media_iff *>(f); }

extern const iff_procs vpls_atm_procs, vpls_ether_procs, vpls_lt_procs, vpls_vt_iffprocs,
    vpls_lsi_iffprocs;

// The family's items in an Ethernet or lt unit's info reply: a customer-
// edge or core port's next-hop index (slot 2; lt: the known-unicast next
// hop), an lt unit's peer MAC while user-space learning runs, then the
// family's TLVs. Their size without a buffer, else the format written (1
// for TLVs); nothing for a delete or a family without aux.
int vpls_ether_iffinfo(int op, iff *f, uint8_t *buf);
int vpls_lt_iffinfo(int op, iff *f, uint8_t *buf);
// A vt or lsi family's items: its mode (slot 19) and, in mode 1, its two
// values in slots 1 and 7, else in slots 17 and 18; then its TLVs.
int vpls_vt_lsi_iffinfo(int op, iff *f, uint8_t *buf);
// The mode and its values from the family info of the routing-socket
// request being served (0 outside one).
struct net_request;
void vpls_media_mode_take(vpls_media_iff *v, const net_request *req);

// The media dispatchers' bindings: op 1 add, 2 change, 3 delete, others 45.
[[nodiscard]] int vpls_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int vpls_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int vpls_vt_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int vpls_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);


// Next hops of the Ethernet, ATM and lt families: unicast (type 2) only,
// tagged when a label descriptor comes; 22 for another type, 12 without
// memory. The lt one with index 0 gives the known-unicast next hop.
[[nodiscard]] int vpls_ether_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
[[nodiscard]] int vpls_atm_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
[[nodiscard]] int vpls_lt_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
// vt and lsi: the family's own discard next hop is made on first use;
// with a tag the MPLS layer makes the labelled one, without one the
// master answers the unit's interface next hop in the instance (2 when
// there is none), a replica the family's own.
[[nodiscard]] int vpls_vt_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
[[nodiscard]] int vpls_lsi_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
void vpls_vt_nhfree(rnh *nh);
void vpls_lsi_nhfree(rnh *nh);
void vpls_atm_nh_free(rnh *nh);
// The unit's first circuit lets go of the family's next hop.
void vpls_atm_nh_unlink(iff *f);
// The family's delete: its next hops detached and, labelled set, the
// MPLS next hops made from them deleted.
void vpls_media_nh_drop(iff *f, bool labelled);
// The lsi family's own next hop: a plain unicast next hop with output
// discard, attached and kept by the family; 22 for another type.
[[nodiscard]] int lsi_nh_alloc(iff *f, uint32_t index, int type, uint8_t flags,
    uint16_t kernel_flags, rnh **out);

// Out of the family's unit: 50 (freed) with the device down; the tag
// variants first drop the leading label word. lt units get the lt header
// in front. Take m.
int vpls_ether_output(rnh *nh, mbuf *m, int flags);
int vpls_ether_tag_output(rnh *nh, mbuf *m, int flags);
int vpls_atm_output(rnh *nh, mbuf *m, int flags);
int vpls_atm_tag_output(rnh *nh, mbuf *m, int flags);

// No rewrite on Ethernet and ATM; lt: the 4-byte lt header (kinds 0, 2).
int vpls_ether_getrewrite(rnh *nh, int kind, void *out);
int vpls_atm_getrewrite(rnh *nh, int kind, void *out);
int vpls_lt_getrewrite(rnh *nh, int kind, void *out);
// The statistics slot of every medium's table: the engines' counters of
// the family (asked afresh; a reply that does not come in time leaves the
// last ones) into desc (an iff_stats_desc), with the learning figures as
// the 16-byte extension. 2 without a family, 22 for another family, 35
// when the engines' answer is to be asked again.
[[nodiscard]] int vpls_iff_generic_stats(iff *f, int op, void *desc);
// Change bit 0x2 reports the family's next hop again.
int vpls_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2);

// A frame of an Ethernet VPLS unit: 1 when the caller keeps it, 0 when it
// was taken (given to the instance, or dropped). With copy set a copy
// goes to the instance and the caller keeps the frame.
int vpls_ether_input(ifl *l, mbuf **m, int copy);
// ATM VPLS units take no frames here: dropped.
int vpls_atm_input(ifl *l, mbuf *m);

// The bindings, as at start-up (lt units' VPLS families included).
void vpls_media_register();
void vpls_lt_register();
// The lt VPLS family's CE next hop: op 1 records it unless the unit's
// peer is down, 3 removes it with the family's learnt addresses.
void lt_iff_vpls_routes_update(iff *f, int op);

} // namespace kernel
