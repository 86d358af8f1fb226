#pragma once
// Family bindings of a link type: the family configuration operation
// that a protocol family registers for each link type it runs over, and
// the request every such operation receives. A media module's family
// dispatcher finds the binding by (link type, family byte).

#include "sys/errno.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_req;

// A family configuration request.
struct iff_config_req {
	const void *lladdr;		// member-link families: link-level address
	uint16_t lladdr_len;		// the bytes the request holds there
	uint32_t mtu;			// 0 for the default
	uint64_t flags;			// requested family flags
	uint16_t rtbindex;
	uint8_t af;
	struct {
		const uint8_t *options;	// kind 1: a list of options
		uint16_t len;
		uint8_t kind;
	} opt;
	uint16_t change;		// bit 0: a PPP-state update only
};
constexpr uint16_t IFF_CFG_PPP_ONLY = 0x1;
// Options: u16 type, u16 length counting its 4-byte head, the value; each
// starts on a 4-byte boundary, and a length below 4 ends the list.
constexpr uint16_t IFF_OPT_UNNUM_DONOR = 183;	// u32 donor unit index
constexpr uint16_t IFF_OPT_UNNUM_FLAG = 195;	// one byte
// The value of option type (and its length) in a kind-1 list, or null.
// Every option is checked against the bytes the list holds.
const uint8_t *iff_config_option(const iff_config_req *rq, uint16_t type, uint16_t *len);

// The request a binding takes from a unit's family request or, with
// none, from the family itself (af, flags, table); a change (op 2) keeps
// the family's MTU, which the request does not carry. The request's
// information TLVs, when it has them, are the options (kind 1). Either may
// be null, not both.
iff_config_req iff_config_req_of(const iff_req *r, const iff *f, int op);
// The same with the request's MTU (a change without one keeps the
// family's) and link address, as the media dispatchers pass them.
iff_config_req iff_config_req_with_mtu(const iff_req *r, const iff *f, int op);

// Operations 1 add (returns the new family in *out), 2 change, 3 delete
// (*out null); others 45.
using iff_config_fn = int (*)(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

// Link types of the bindings.
enum : uint8_t {
	IFF_LINK_ETHER = 1,
	IFF_LINK_DISCARD, IFF_LINK_LOOP, IFF_LINK_LSI, IFF_LINK_LT, IFF_LINK_FRAME,
	IFF_LINK_VP, IFF_LINK_ATM, IFF_LINK_PPP, IFF_LINK_PPPOE, IFF_LINK_MLPPP,
	IFF_LINK_TUNNEL, IFF_LINK_SERVICES, IFF_LINK_IPSEC, IFF_LINK_MFR, IFF_LINK_VT,
	IFF_LINK_MONITOR, IFF_LINK_PICPEER, IFF_LINK_OVMK, IFF_LINK_ST, IFF_LINK_FDDI,
	IFF_LINK_NTYPES,
};
// Registers (or with null removes) the binding of family af on a link
// type: 22 for a link type or family out of range.
[[nodiscard]] int iff_binding_register(uint8_t link, uint8_t af, iff_config_fn fn);
// A start-up registration, which cannot be refused: panics naming who
// when it is.
void iff_binding_register_boot(uint8_t link, uint8_t af, iff_config_fn fn, const char *who);
// The binding, or null: the dispatcher answers 46 then.
iff_config_fn iff_binding_find(uint8_t link, uint8_t af);
// A device's family request (rq: an iff_req, or null for the family f)
// sent to the binding of its link type for the family the request (or f)
// names, with the request's MTU (a change without one keeps the family's)
// and link address: 22 without unit or without request and family,
// `unbound` without a binding (43 for tunnel devices; the media modules'
// dispatchers answer 46); *out cleared first.
[[nodiscard]] int iff_binding_dispatch(uint8_t link, ifl *l, iff *f, int op, const void *rq,
    iff **out, void *filter, int unbound = EPROTONOSUPPORT);
// The media modules' form: 46 without a binding.
[[nodiscard]] inline int
iff_config_dispatch(uint8_t link, ifl *l, iff *f, int op, const void *rq, iff **out,
    void *filter)
{
	return iff_binding_dispatch(link, l, f, op, rq, out, filter, EPFNOSUPPORT);
}
// A binding's plain delete (op 3): the family leaves its interface and is
// freed; 2 (ENOENT) when there is none.
int iff_config_delete(iff *f);

// A family's information items on a link type, for the family messages:
// with a null buffer the bytes they take, else they are written there and
// their count returned.
using iff_info_fn = int (*)(int op, iff *f, uint8_t *buf);
[[nodiscard]] int iff_info_binding_register(uint8_t link, uint8_t af, iff_info_fn fn);
iff_info_fn iff_info_binding_find(uint8_t link, uint8_t af);

} // namespace kernel
