// The cross-connect family's configuration, common to every medium: the
// record with its procedures, family byte, MTU, flags and filters, the
// optional address block, and the flag changes pushed into the circuit.

#include "netccc/ccc_var.h"

#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

int
add(const ccc_medium &md, ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	const uint8_t *block = nullptr;
	if (md.addr_block && rq->lladdr != nullptr) {
		block = static_cast<const uint8_t *>(rq->lladdr);
		if (rq->lladdr_len < CCC_ADDR_BLOCK || block[0] != CCC_ADDR_BLOCK)
			return EINVAL;
	}
	const uint8_t af = md.afbyte(l, rq);
	iff *f = nullptr;
	if (int e = in_iff_config_add(l, md.procs, rq, md.mtu(l, af), filter, &f, md.record_size,
	    af))
		return e;
	ccc_iff *c = ccc_of(f);
	if (block != nullptr) {
		memcpy(c->ccc_addr, block, CCC_ADDR_BLOCK);
		c->ccc_has_addr = true;
	}
	if (md.steps != nullptr && md.steps->added != nullptr) {
		if (int e = md.steps->added(l, f, rq)) {
			iff_detach(f);
			free(f, M_IFFAMILY);
			return e;
		}
	}
	*out = f;
	return 0;
}

int
change(const ccc_medium &md, ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	bool force = false;
	if (md.steps != nullptr && md.steps->changing != nullptr) {
		bool done = false;
		if (int e = md.steps->changing(l, f, rq, &done, &force))
			return e;
		if (done)
			return 0;
	}
	const bool same_filters = in_iff_config_filters(f, filter);
	// The kernel's own bits in the stored flags are no change.
	const uint64_t mask = in_iff_config_mask();
	if (!force && same_filters && (rq->flags & mask) == (f->iff_flags & mask))
		return 0;
	const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
	const bool changed = flags != f->iff_flags;
	f->iff_flags = flags;
	iff_change(f);
	if (changed && md.push_changes)
		(void)ccc_nhchange(f, ccc_of(f)->ccc_nh);
	return 0;
}

int
remove(const ccc_medium &md, ifl *l, iff *f)
{
	if (md.steps != nullptr && md.steps->removing != nullptr)
		md.steps->removing(l, f);
	ccc_iff *c = ccc_of(f);
	if (rnh *nh = c->ccc_nh) {
		c->ccc_nh = nullptr;
		rnh_detach(nh);
	}
	iff_detach(f);
	free(f, M_IFFAMILY);
	return 0;
}

} // namespace

int
ccc_iffconfig(const ccc_medium &md, ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1:
		if (rq == nullptr || out == nullptr)
			return EINVAL;
		return add(md, l, rq, filter, out);
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
		return change(md, l, f, rq, filter);
	case 3:
		if (f == nullptr)
			return ENOENT;
		return remove(md, l, f);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
