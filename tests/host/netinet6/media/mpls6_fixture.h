#pragma once
// The MPLS layer's labelled next hops as the IPv6 and ISO families reach them
// (net/rnh/rnh.h's derived hooks), installed for one test: only the pops
// toward the customer; their family is the unit's MPLS family, which a
// test attaches when it wants one.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "nettag/tag_desc.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"

namespace media6test {

using namespace kernel;

struct with_mpls {
	const rnh_derived_hooks *saved = rnh_derived;
	iff mpls = {};
	ifl *unit;
	bool attached = false;
	explicit with_mpls(ifl *l) : unit(l)
	{
		tag_nhinit();
		rnh_derived = &tag_derived;
	}
	void family()
	{
		mpls.iff_af = AF_TAG_RT;
		mpls.iff_mtu = 4470;
		mpls.iff_proc = &tagnull_procs;
		ASSERT_EQ(iff_attach(unit, &mpls), 0);
		attached = true;
	}
	~with_mpls()
	{
		if (attached) {
			tag_iff_nhdelete(&mpls);
			iff_detach(&mpls);
		}
		rnh_derived = saved;
	}
};

inline tagt
lbl(uint8_t op, uint32_t label = 0)
{
	tagt d = {};
	d.tagt_op = op;
	if (label != 0)
		tagt_set_label(&d, 0, label);
	return d;
}

} // namespace media6test
