// Least forms of the MPLS parts not built yet: each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "nettag/tag_input.h"
#include "nettag/tag_output.h"
#include "nettag/tag_var.h"

#include "sys/mbuf.h"

namespace kernel {

namespace {

int
drop(mbuf *m)
{
	tagstat.tags_dropped++;
	m_freem(m);
	return 0;
}

} // namespace

int tag_recv_output(rnh *, mbuf *m, int) { return drop(m); }
int tag_output(rnh *, mbuf *m, int) { return drop(m); }
void tag_recv_input(mbuf *m) { tagstat.tags_rcvd++; (void)drop(m); }
void tag_frag_input(mbuf *m) { (void)drop(m); }
void tag_ttl_input(mbuf *m) { (void)drop(m); }

} // namespace kernel
