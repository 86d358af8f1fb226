#pragma once
// An MFR bundle device ("ls-0/0/0", ready, its member table recording
// the engine operations it asks for) and member devices of encapsulation
// 39 made through the WAN layer, their units and families configured
// through the member methods. The host tests and the fuzz target of the
// member links share it.

#include <cstring>
#include <string>
#include <vector>

#include "fr_world.h"
#include "net/ml/if_mlops.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/fr/mfr_link.h"

namespace mfrlink {

using namespace kernel;
using frworld::bytes;

struct engine_op {
	uint8_t code, lid;
	bool operator==(const engine_op &) const = default;
};

inline std::vector<engine_op> ops;
inline mfr_mb bundle;
inline ifd *bundle_dev;

inline const mfr_mb_env bundle_env = {
    [](mfr_mb *) { return "ls-0/0/0"; },
    [](mfr_mb *, uint8_t o) {
	    ops.push_back({o, 0xFF});
	    return 0;
    },
    [](mfr_mb *, uint8_t o, uint8_t lid) {
	    ops.push_back({o, lid});
	    return 0;
    },
    [](mfr_mb *, uint8_t, uint8_t) {},
    [](mfr_mb *, uint32_t ix) { return mfr_link_bl(ix); },
    [](mfr_mb *, uint32_t ix) -> const char * {
	    ifl *l = ifl_by_index(ix);
	    return l != nullptr ? l->ifl_ifd->ifd_name : "?";
    },
    [](mfr_mb *, uint32_t, bool) {},
    [](mfr_mb *) {},
    [] { return uint32_t(100); },
    ml_replicated,
};

// Once a process: the kernel pieces and the bundle device.
inline void
boot()
{
	frworld::boot();
	if (bundle_dev != nullptr)
		return;
	bundle_dev = frworld::make_dev("ls-0/0/0", 0, 1500, IFML_MFR, LS_PT_LS);
	bundle_dev->ifd_devflags |= MFR_BUNDLE_READY;
	mfr_mb_init(&bundle, &bundle_env, nullptr);
	mfr_mb_of = [](const ifd *d) { return d == bundle_dev ? &bundle : nullptr; };
}

inline ifl *
make_unit(ifd *d, uint32_t unit, int *err, uint32_t flags = 0)
{
	ifl_msg m = {};
	m.iflm_unit = unit;
	m.iflm_flags = flags;
	ifl *l = nullptr;
	*err = d->ifd_m.iflconfig(d, nullptr, 1, &m, &l);
	return l;
}

inline int
change_unit(ifl *l, uint32_t flags)
{
	ifl_msg m = {};
	m.iflm_flags = flags;
	return l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 2, &m, nullptr);
}

// The family's address record: the 17-byte bundle-name option behind an
// empty name; type and total length may be spoilt.
inline bytes
bundle_addr(const std::string &bundle, uint8_t type = MFR_SDL_TYPE, int cut = 0)
{
	bytes r(12 + MFR_BNAME_LEN, 0);
	r[8] = type;
	r[10] = MFR_BNAME_LEN;
	memcpy(&r[12], bundle.data(), bundle.size());
	r[12 + 15] = uint8_t(bundle.size());
	r.resize(r.size() - size_t(cut));
	r[0] = uint8_t(r.size());
	return r;
}

inline int
family(ifl *l, int op, const bytes &addr, iff **out = nullptr, uint8_t af = MFR_AF)
{
	iff_req r = {};
	r.af = af;
	r.lladdr = addr.empty() ? nullptr : addr.data();
	r.lladdr_len = uint16_t(addr.size());
	iff *made = nullptr;
	const int e = l->ifl_ifd->ifd_m.iffconfig(l, op == 1 ? nullptr : l->ifl_families, op, &r,
	    &made, nullptr);
	if (out != nullptr)
		*out = made;
	return e;
}

// A member device with its unit and family, joined to the bundle.
struct member {
	ifd *d = nullptr;
	ifl *l = nullptr;

	explicit member(const char *name)
	{
		boot();
		d = frworld::make_dev(name, 0, 1500, IFML_MFR);
		int e = -1;
		l = d != nullptr ? make_unit(d, 0, &e) : nullptr;
		if (l != nullptr)
			e = family(l, 1, bundle_addr("ls-0/0/0"));
		ok = e == 0;
	}
	~member()
	{
		if (l != nullptr) {
			if (l->ifl_families != nullptr)
				(void)family(l, 3, {});
			(void)d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr);
		}
		if (d != nullptr)
			(void)d->ifd_m.ifdconfig(d, 3, nullptr);
		while (mfr_q.ifq_head != nullptr)
			m_freem(ifq_dequeue(&mfr_q));
	}
	mfr_bl &bl() { return mfr_link_of(l)->ml_bl; }
	// A frame received by the device: the MFR header octets, then bytes.
	int rx(const bytes &b) { return d->ifd_input(d, frworld::packet(b)); }
	bool ok = false;
};

} // namespace mfrlink
