// The channel maps of port type 50: 1024 channels without per-unit
// scheduling and 768 with it, the two ports of a PIC sharing the 768
// (each keeps the other's half out of reach). The map in use follows the
// port's per-unit-scheduler flag and may only be switched while the port
// has no more VLAN channels than the ones it keeps for itself.

#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t HGE_SHARED = 768, HGE_HALF = 384;
constexpr uint16_t PIC_HGE_SINGLE = 617;

void
mark(uint8_t *b, uint32_t i)
{
	b[i >> 3] = uint8_t(b[i >> 3] | (1u << (i & 7)));
}

ifc *
record(ifd *d, const char *fn)
{
	ifc *r = d != nullptr ? if_pfe_ifc_of(d) : nullptr;
	if (r == nullptr || r->ifc_sched_bitstr == nullptr || r->ifc_unsched_bitstr == nullptr) {
		kern_log(LOG_ERR, "%s, %s: NULL ifd or ifd->ifc\n", fn,
		    d != nullptr ? d->ifd_name : "");
		return nullptr;
	}
	return r;
}

} // namespace

int
if_pfe_hge_init_channel_map(ifd *d, uint32_t port)
{
	ifc *r = record(d, "if_pfe_hge_init_channel_map");
	if (r == nullptr)
		return EINVAL;
	constexpr uint32_t chan = 0;	// the port's own channel
	mark(r->ifc_sched_bitstr, chan);
	if (d->ifd_pictype != PIC_HGE_SINGLE) {
		uint32_t lo = port == 0 ? HGE_HALF : 0;
		for (uint32_t i = lo; i < lo + HGE_HALF; i++)
			mark(r->ifc_sched_bitstr, i);
	}
	mark(r->ifc_unsched_bitstr, chan);
	r->ifc_bitstr = nullptr;
	return 0;
}

int
if_pfe_hge_assign_channel_map(ifd *d, uint16_t flags)
{
	static const char fn[] = "if_pfe_hge_assign_channel_map";
	ifc *r = record(d, fn);
	if (r == nullptr)
		return EINVAL;
	bool on = flags & IFD_LF_UNIT_SCHED;
	uint32_t used = 0;
	if (on != bool(d->ifd_linkflags & IFD_LF_UNIT_SCHED)) {
		if (r->ifc_bitstr != nullptr)
			used = if_pfe_get_set_bits_count(r->ifc_bitstr, if_pfe_max_chan(d));
	} else if (r->ifc_bitstr != nullptr) {
		return 0;
	}
	bool single = d->ifd_pictype == PIC_HGE_SINGLE;
	if (!on) {
		if (used > (single ? 1u : HGE_HALF + 1)) {
			if (if_pfe_traced(d))
				kern_log(LOG_ERR, single ? "%s:failing scheduler off on ifd %s pending=%d\n"
				    : "%s:failing scheduler off on ifd %s pending1=%d\n",
				    fn, d->ifd_name, int(used));
			return ENOMEM;
		}
		r->ifc_bitstr = r->ifc_unsched_bitstr;
		r->ifc_reserved = r->ifc_nchans = 1;
		return 0;
	}
	if (used > 1) {
		if (if_pfe_traced(d))
			kern_log(LOG_ERR, "%s:failing setting scheduler on ifd %s pending=%d\n", fn,
			    d->ifd_name, int(used));
		return ENOMEM;
	}
	r->ifc_bitstr = r->ifc_sched_bitstr;
	r->ifc_reserved = r->ifc_nchans = uint16_t(single ? 1 : HGE_HALF + 1);
	return 0;
}

} // namespace kernel
