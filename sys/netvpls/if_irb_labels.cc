// The label next hops over a next hop resolved on an IRB unit follow it
// when its layer-2 side changes. Apart from the resolver glue since the
// label headers name the IRB device type on their own.

#include "netvpls/if_irb_var.h"

#include "nettag/tag_nh.h"

namespace kernel {

void
irb_resolve_labels(uint32_t nhid)
{
	// Before the label family starts no label next hop can exist.
	if (tag_nhroot != nullptr)
		tag_rnh_resolve(nhid);
}

} // namespace kernel
