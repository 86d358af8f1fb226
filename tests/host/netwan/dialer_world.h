#pragma once
// A dialer device "dl0" made as the routing socket makes one (port type
// 68, PPP or Cisco HDLC), its one unit made through its unit
// configuration, an ISDN B channel "bc-0/0/0:1" (port type 60) with its
// unit 0 as the subordinate, whose owner the world names; what the
// subordinate sends is kept (frworld::sent), and the unit announcements
// are counted. The dialer's host tests share it.

#include <cstdio>
#include <cstring>

#include "fr_world.h"
#include "wan_dev_rq.h"
#include "net/if_filter.h"
#include "net/if_pointchange.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"

namespace dialerworld {

using namespace kernel;
using frworld::bytes;

inline int announced;	// unit announcements since the last reset
inline uint32_t armed_seconds;	// the PPP timer's last arming, 0 stopped
inline ifd *owner_dev;
inline ifl *owner_unit;

inline const if_report_hooks reports = {
    nullptr, [](int, ifl *) { announced++; }, nullptr, nullptr, nullptr, nullptr};

inline void
boot()
{
	static const bool booted = [] {
		frworld::boot();
		if_pfe_dialer_attach(nullptr);
		dflt_idle_arm = [] {};
		dialer_ppp_arm = [](dialer_ifl *, uint32_t, uint32_t s) { armed_seconds = s; };
		if_isdn_get_dialer = [](ifd *, ifl **out) {
			if (out != nullptr)
				*out = owner_unit;
			return owner_dev;
		};
		return true;
	}();
	(void)booted;
}

// The unit's 18-byte PPP link address with option bytes 12 and 13 and
// keepalive values; type 23 unless told otherwise.
inline bytes
lladdr(uint8_t opts = 0, uint8_t opts2 = 0, uint8_t type = DL_LLADDR_PPP, uint8_t len = 18)
{
	bytes r(18, 0);
	r[0] = len;
	r[1] = 18;
	r[8] = type;
	r[12] = opts;
	r[13] = opts2;
	r[14] = 20;	// keepalive interval 20 s, up 2, down 4
	r[16] = 2;
	r[17] = 4;
	return r;
}

inline dialer_options
options(const char *sub, uint32_t idle, uint32_t redial = 0)
{
	dialer_options o = {};
	o.opaque[0] = 0x5a;
	if (sub != nullptr) {
		snprintf(o.subordinate_name, sizeof o.subordinate_name, "%s", sub);
		o.subordinate_name_len = uint8_t(strlen(sub));
	}
	o.idle_timeout = idle;
	o.redial_delay = redial;
	return o;
}

struct world {
	ifd *dl = nullptr;
	ifd *bc = nullptr;
	ifl sub = {};
	alignas(8) uint8_t subcounters[64] = {};
	const if_report_hooks *was_reports = nullptr;

	explicit world(uint16_t link = WAN_IFE_PPP)
	{
		boot();
		frworld::sent.clear();
		was_reports = if_reports;
		if_reports = &reports;
		dl = make("dl0", DIALER_PORTTYPE, link);
		bc = frworld::make_dev("bc-0/0/0", 0, 1500, WAN_IFE_PPP, 60);
		if (bc != nullptr) {
			sub.ifl_counters = subcounters;
			(void)ifl_attach(bc, &sub, 0);
		}
		owner_dev = dl;
		owner_unit = nullptr;
		announced = 0;
		armed_seconds = 0;
	}
	~world()
	{
		frworld::delete_dev(dl);
		if (bc != nullptr) {
			ifl_detach(&sub);
			(void)bc->ifd_m.ifdconfig(bc, 3, nullptr);
		}
		while (dflt_entry *e = ifl_dflt_active_list.first())
			dflt_list_remove(e->de_ifl_index);
		dflt_timer_running = false;
		if_reports = was_reports;
		frworld::sent.clear();
	}
	// A "dl" device through its creator: the device or null (*error).
	static ifd *make(const char *name, uint16_t porttype, uint16_t link = WAN_IFE_PPP,
	    int *error = nullptr, bool media = true)
	{
		uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
		auto *m = reinterpret_cast<if_pfe_media *>(rec);
		m->pm_link = uint8_t(link);
		m->pm_porttype = porttype;
		m->pm_mtu = 1504;
		// A multilink dialer is a link-services PIC: a PIC identifier
		// that numbers bundles.
		if (porttype == ML_DIALER_PORTTYPE)
			m->pm_pictype = 566;
		ifdev_msg msg = {};
		if (media) {
			msg.ifdm_media = rec;
			msg.ifdm_media_len = sizeof rec;
		}
		ifd *d = nullptr;
		const int e = dl_ifd_add(nullptr, 1, int(strlen(name)), name, &msg, &d);
		if (error != nullptr)
			*error = e;
		return e == 0 ? d : nullptr;
	}
	// A unit request on dl0: op, unit, link address (empty: none) and
	// encapsulation byte; the error, the unit in *out.
	int config(int op, ifl *l, const bytes &ll, ifl **out = nullptr, uint8_t encaps = 0,
	    uint32_t unit = 0)
	{
		wantest::unit_rq rq(unit, encaps, ll);
		return dl->ifd_m.iflconfig(dl, l, op, &rq.msg, out);
	}
	ifl *unit(const bytes &ll = {})
	{
		ifl *l = nullptr;
		return config(1, nullptr, ll, &l) == 0 ? l : nullptr;
	}
	int set_options(ifl *l, const dialer_options &o)
	{
		return dialer_options_update(dl, l, reinterpret_cast<const uint8_t *>(&o));
	}
};

// A family of a unit with a dial-on-demand filter index (0: none),
// linked in front of the unit's families; unlink before the unit goes.
struct family {
	iff f = {};
	family(ifl *l, uint8_t af, uint16_t dialer_filter)
	{
		f.iff_af = af;
		f.iff_ifl = l;
		memcpy(f.iff_filters + offsetof(iff_filter_block, iffb_dialer), &dialer_filter, 2);
		f.iff_next = l->ifl_families;
		l->ifl_families = &f;
	}
	~family()
	{
		// A family the kernel made primary must not stay its primary.
		iff_primarycheck(3, &f);
		iff **pp = &f.iff_ifl->ifl_families;
		while (*pp != nullptr && *pp != &f)
			pp = &(*pp)->iff_next;
		if (*pp == &f)
			*pp = f.iff_next;
	}
};

} // namespace dialerworld
