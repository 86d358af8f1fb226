// Family bindings by link type and family byte.

#include "net/if_fambind.h"
#include "net/if_gen.h"
#include "net/if_var.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IFF_BIND_NAF = 59;
iff_config_fn bindings[IFF_LINK_NTYPES][IFF_BIND_NAF];
iff_info_fn info_bindings[IFF_LINK_NTYPES][IFF_BIND_NAF];

template <typename Fn>
using binding_table = Fn[IFF_LINK_NTYPES][IFF_BIND_NAF];

bool
in_range(uint8_t link, uint8_t af)
{
	return link != 0 && link < IFF_LINK_NTYPES && af != 0 && af < IFF_BIND_NAF;
}

template <typename Fn>
int
put(binding_table<Fn> &table, uint8_t link, uint8_t af, Fn fn)
{
	if (!in_range(link, af))
		return EINVAL;
	table[link][af] = fn;
	return 0;
}

template <typename Fn>
Fn
get(const binding_table<Fn> &table, uint8_t link, uint8_t af)
{
	return in_range(link, af) ? table[link][af] : nullptr;
}

// Option heads are in host order, as the routing socket's option blocks.
uint16_t
get16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

} // namespace

int
iff_binding_register(uint8_t link, uint8_t af, iff_config_fn fn)
{
	return put(bindings, link, af, fn);
}

void
iff_binding_register_boot(uint8_t link, uint8_t af, iff_config_fn fn, const char *who)
{
	if (iff_binding_register(link, af, fn) != 0)
		panic("%s: binding refused", who);
}

iff_config_fn
iff_binding_find(uint8_t link, uint8_t af)
{
	return get(bindings, link, af);
}

int
iff_binding_dispatch(uint8_t link, ifl *l, iff *f, int op, const void *rq, iff **out,
    void *filter, int unbound)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *r = static_cast<const iff_req *>(rq);
	if ((r == nullptr && f == nullptr) || l == nullptr)
		return EINVAL;
	// The binding of the family the request names, or the family's own.
	if (iff_config_fn fn = iff_binding_find(link, f != nullptr ? f->iff_af : r->af)) {
		const iff_config_req c = iff_config_req_with_mtu(r, f, op);
		return fn(l, f, op, &c, out, filter);
	}
	return unbound;
}

int
iff_config_delete(iff *f)
{
	if (f == nullptr)
		return ENOENT;
	iff_detach(f);
	free(f, M_IFFAMILY);
	return 0;
}

int
iff_info_binding_register(uint8_t link, uint8_t af, iff_info_fn fn)
{
	return put(info_bindings, link, af, fn);
}

iff_info_fn
iff_info_binding_find(uint8_t link, uint8_t af)
{
	return get(info_bindings, link, af);
}

const uint8_t *
iff_config_option(const iff_config_req *rq, uint16_t type, uint16_t *len)
{
	if (rq == nullptr || rq->opt.kind != 1 || rq->opt.options == nullptr)
		return nullptr;
	const uint8_t *p = rq->opt.options;
	uint32_t left = rq->opt.len;
	while (left >= 4) {
		uint16_t t = get16(p), l = get16(p + 2);
		if (l < 4 || l > left)
			return nullptr;
		if (t == type) {
			*len = uint16_t(l - 4);
			return p + 4;
		}
		uint32_t step = (uint32_t(l) + 3) & ~3u;
		if (step >= left)
			return nullptr;
		p += step;
		left -= step;
	}
	return nullptr;
}

iff_config_req
iff_config_req_of(const iff_req *r, const iff *f, int op)
{
	iff_config_req c = {};
	c.af = f != nullptr ? f->iff_af : r->af;
	c.flags = r != nullptr ? r->flags : f->iff_flags;
	c.rtbindex = r != nullptr ? r->rtbindex : f->iff_rtbindex;
	if (f != nullptr && op == 2)
		c.mtu = f->iff_mtu;
	// The family's option TLVs travel in the message's information block;
	// the bindings find their own options there (unnumbered donor, VPLS
	// learning limits) and pass over the rest.
	const if_info *info = r != nullptr && r->hdr != nullptr ? r->hdr->info : nullptr;
	if (info != nullptr && info->state == IFINFO_TLVS && info->data != nullptr && info->len != 0) {
		c.opt.options = info->data;
		c.opt.len = info->len;
		c.opt.kind = 1;
	}
	return c;
}

iff_config_req
iff_config_req_with_mtu(const iff_req *r, const iff *f, int op)
{
	iff_config_req c = iff_config_req_of(r, f, op);
	if (r == nullptr)
		return c;
	if (r->mtu != 0)
		c.mtu = r->mtu;
	c.lladdr = r->lladdr;
	c.lladdr_len = r->lladdr_len;
	return c;
}

} // namespace kernel
