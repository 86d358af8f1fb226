#pragma once
// IPv6 over ATM units. A point-to-point unit (one VC) sends everything
// through one next hop holding the unit's cookie and encapsulation
// header; a multipoint unit refuses packets to neighbours it was not
// told of, and each neighbour is a static /128 route naming its own VC,
// for which the binding makes the VC, a next hop with its header and the
// route.

#include "net/if_fambind.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_vc_medium.h"
#include "netinet6/media/in6_wan_hdr.h"

namespace kernel {

struct in6_atm_iff {
	in6_iff i6;
	uint8_t ia_rw[IN6_ATM_RW_BYTES];	// cookie, then the header
	uint8_t ia_rwlen;
	uint32_t ia_vckey;
};

// The largest link-level address of a static neighbour: head, VC word,
// shaping parameters and an 8-byte selector.
constexpr uint32_t IN6_ATM_LLADDR_MAX = 172;
constexpr uint32_t IN6_ATM_SHAPING_MAX = 148;

struct in6_atm_nh {
	in6_media_nh mn;
	uint8_t an_rw[IN6_ATM_RW_BYTES];
	uint8_t an_rwlen;
	uint8_t an_lllen;			// 0: no link address stored
	uint32_t an_vckey;
	ifl *an_ifl;
	uint8_t an_lladdr[IN6_ATM_LLADDR_MAX];	// a static neighbour's
};

inline in6_atm_iff *in6_atm_iff_of(iff *f) { return reinterpret_cast<in6_atm_iff *>(f); }
inline in6_atm_nh *in6_atm_nh_of(rnh *nh) { return reinterpret_cast<in6_atm_nh *>(nh); }

extern const in6_nbr_medium in6_atm_nbr;
extern const iff_procs &in6_atm_procs;

[[nodiscard]] int in6_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// The unit's cookie and header into area; its length (0: unsupported).
int in6_atm_setrewrite(ifl *l, uint8_t *area);
int in6_atm_getrewrite_len(ifl *l);
int in6_atm_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
int in6_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// A VC's cookie arrived from the engine: the next hop becomes usable.
int in6_atm_nhchange(rnh *nh, int type);

} // namespace kernel
