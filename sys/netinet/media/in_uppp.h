#pragma once
// What the IPv4 bindings of PPP-carrying units (PPP and Cisco HDLC
// links, PPP over ATM, PPPoE) ask of the PPP layer beyond the PPP state
// of in_ppp_state.h: the unit's negotiated marks, a new family's
// control-protocol data, and destination profiles. The PPP layer fills
// in_uppp_module when it loads; until then requests carry no PPP data
// (0) and no profiles are kept.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_config_req;

// The negotiated marks of a PPP unit.
constexpr uint32_t UPPP_ACFC = 0x200000;
constexpr uint32_t UPPP_PFC = 0x400000;
// The first flag byte of a unit's PPP state: bit 0x80 says the unit does
// not run user-space PPP for IPv4 (the bindings only test it).
constexpr uint8_t UPPP_STATE_NOT_RUN = 0x80;

struct in_uppp_unit {
	uint8_t state;		// the first flag byte
	uint32_t negotiated;	// UPPP_ACFC, UPPP_PFC
	bool addr_negotiated;	// the local address came from IPCP
	bool dialer;		// a dial-on-demand unit
	bool aggregate;		// a unit of an aggregated device
};

struct in_uppp_module_ops {
	bool (*unit)(const ifl *l, in_uppp_unit *out);
	int (*iff_add_handle_tlvs)(ifl *l, iff *f, const iff_config_req *rq);
	int (*add_dest_profile)(ifl *l, iff *f, const uint8_t *addr, uint16_t plen,
	    void **profile);
	void (*del_dest_profile)(void *profile);
	bool (*is_runnable)(const ifl *l);
};
extern const in_uppp_module_ops *in_uppp_module;

// The unit's PPP state, zeroed when the layer has none.
in_uppp_unit uppp_unit_state(const ifl *l);
[[nodiscard]] int uppp_iff_add_handle_tlvs(ifl *l, iff *f, const iff_config_req *rq);
[[nodiscard]] int uppp_add_dest_profile(ifl *l, iff *f, const uint8_t *addr, uint16_t plen,
    void **profile);
void uppp_del_dest_profile(void *profile);
bool is_ppp_runnable(const ifl *l);

} // namespace kernel
