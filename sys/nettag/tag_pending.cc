// Least forms of the MPLS parts not built yet: each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "nettag/tag_input.h"
#include "nettag/tag_output.h"
#include "nettag/tag_var.h"

#include "sys/mbuf.h"

namespace kernel {

namespace {

int
drop(mbuf *m, uint32_t &counter)
{
	counter++;
	m_freem(m);
	return 0;
}

} // namespace

// No label-switched interface units exist: their labels lead nowhere.
void lsi_input(mbuf *m) { (void)drop(m, tagstat.tags_noroute); }

} // namespace kernel
