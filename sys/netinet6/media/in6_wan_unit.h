#pragma once
// What the IPv6 bindings of the WAN media need of the media modules: the
// facts of a unit and its device, and the circuit and PPP operations.
// The modules install one record (in6_wan_media); without it no unit is
// known, circuits cannot be made and PPP carries no data.

#include "sys/types.h"

namespace kernel {

struct ifvc;

struct ifd;
struct ifl;
struct iff;
struct iff_config_req;

struct in6_wan_unit {
	uint32_t ifd_mtu;		// the device's MTU
	uint16_t port_type;
	uint8_t encaps;			// the unit's encapsulation code
	uint8_t ifd_encaps;		// the device's (4: PPP)
	uint16_t ifd_linkhdr;		// the device's link-header length
	uint32_t ifl_mtu;		// the unit's own MTU, 0 for none
	// ATM
	bool atm_gen2;			// second-generation card: 8-byte cookies
	bool atm_full_cookie;		// the cookie's first word is kept whole
	uint32_t atm_cookie[2];
	uint32_t atm_vckey;		// second generation: the circuit's key
	// frame relay: the unit's DLCI as a Q.922 address word
	uint32_t fr_addr;
	bool lt_unit;			// a logical-tunnel unit (type 35)
	// PPP, as negotiated
	bool ppp;			// a PPP-controlled unit
	bool ppp_ctl_open;		// its control byte's bit 7
	bool ppp_acfc, ppp_pfc;
	uint32_t ppp_mtu;		// 0 until negotiated
	bool aggregated;		// a member of an aggregate
};

struct in6_wan_media {
	// The facts of a unit: false for one no module knows.
	bool (*unit)(const ifl *l, in6_wan_unit *out);
	// ATM circuits by VPI/VCI word; the cookie is read and written, and the
	// circuit's record comes back when the media keep one (else null).
	int (*atm_vpci_add)(ifl *l, uint32_t vpci, uint32_t *cookie, const uint8_t *shaping,
	    uint32_t shaping_len, ifvc **vc);
	void (*atm_vpci_delete)(ifl *l, uint32_t cookie);
	bool (*atm_vpci_find)(ifd *d, uint32_t cookie);
	int (*atm_vpci_info_change)(ifl *l, uint32_t cookie, uint32_t vpci, const uint8_t *shaping,
	    uint32_t shaping_len);
	// The device's circuit-action hook (6 add, 7 delete), or null.
	int (*atm_vc_action)(ifl *l, int action, uint32_t cookie);
	void (*atm_incr_local_output_stats)(ifl *l, uint32_t key, uint32_t bytes,
	    uint32_t packets);
	// Frame-relay DLCIs by Q.922 address word.
	int (*fr_dlci_add)(ifl *l, uint32_t addr, const uint8_t *lladdr);
	void (*fr_dlci_delete)(ifl *l, uint32_t addr);
	int (*fr_mp_dlci)(ifl *l, uint32_t addr, int action);	// 1 add, 2 delete; or null
	void (*fr_incr_local_output_stats)(iff *f, uint32_t addr, uint32_t bytes,
	    uint32_t packets);
	// The channel of a DLCI for replication: 0 with it, else an error.
	int (*fr_dlci_chan)(ifl *l, uint32_t addr, uint16_t *chan);
	// PPP control-protocol data of family requests.
	int (*uppp_iff_add_handle_tlvs)(ifl *l, iff *f, const iff_config_req *rq);
	int (*uppp_iff_change)(ifl *l, iff *f, const iff_config_req *rq, bool *changed);
	void (*uppp_iff_cleanup)(iff *f);
};
extern const in6_wan_media *in6_wan_media_ops;

// The facts of the family's or unit's unit; zeros for one no module knows.
in6_wan_unit in6_wan_unit_of(const ifl *l);

} // namespace kernel
