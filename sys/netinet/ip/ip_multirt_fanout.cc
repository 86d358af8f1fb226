// The multicast-route replication both IP families share.

#include "netinet/ip/ip_multirt_fanout.h"

#include "net/if_var.h"
#include "net/rnh/rnh_mnh.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

// Passes next-hop requests to the multicast core and splits a packet between local delivery and
// the listed units; mnh_take_local has to strip the leading 0 first, or mnh_send_all would look it
// up as a unit.
int
mnh_family_request(uint32_t index, int op, iflist *list, rnh **out, uint8_t lrid,
    int (*output)(rnh *, mbuf *, int), int af)
{
	if (op != 0 && list == nullptr) {
		*out = nullptr;
		return EINVAL;
	}
	return mnh_mnhrequest(index, op, list, out, lrid, output, af);
}

mbuf *
mnh_take_local(mbuf *&m, const uint32_t *&list, uint32_t &count, mbuf *(*copy)(mbuf *))
{
	if (count == 0 || list[0] != 0)
		return nullptr;
	list++;
	count--;
	mbuf *local = count != 0 ? copy(m) : nullptr;
	if (local == nullptr) {
		local = m;
		m = nullptr;
	}
	return local;
}

void
mnh_send_all(rnh *nh, mbuf *m, const uint32_t *list, uint32_t count, int af)
{
	iff *last = nullptr;
	for (uint32_t i = 0; i < count; i++) {
		iff *f = iff_by_index(list[i], af);
		if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr)
			continue;
		// Sending runs one unit behind the walk, so the last usable unit gets the original: with
		// units 5, 7 and 9 where 7 has no output, 5 gets a copy and 9 gets m.
		if (last != nullptr)
			if (mbuf *c = m_copypacket(m, M_DONTWAIT))
				(void)last->iff_proc->moutput(last, c, nh);
		last = f;
	}
	if (last != nullptr)
		(void)last->iff_proc->moutput(last, m, nh);
	else
		m_freem(m);
}

} // namespace kernel
