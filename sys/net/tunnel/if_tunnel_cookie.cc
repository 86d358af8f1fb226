// The tunnel cookie database: per tunnel PIC, 13-bit indexes that name a
// unit's tunnel to the forwarding engine and the PIC; and what a unit
// publishes of them (its record's fields, its triples, its options TLV).

#include "net/tunnel/if_tunnel.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ift_pfe_db_slot ift_pfe_db[IF_TUNNEL_DB_SLOTS];
int ift_pfe_maxused;
int (*if_tunnel_services_channel)(int op, uint16_t *index);
uint32_t (*if_tunnel_svc_cookie)(ifl *l, uint8_t *cookie);

uint32_t
if_tunnel_svc_cookie_get(ifl *l, uint8_t *cookie)
{
	memset(cookie, 0, IF_TUNNEL_SVC_COOKIE_LEN);
	if (if_tunnel_svc_cookie == nullptr)
		return 0;
	const uint32_t n = if_tunnel_svc_cookie(l, cookie);
	return n > IF_TUNNEL_SVC_COOKIE_LEN ? IF_TUNNEL_SVC_COOKIE_LEN : n;
}

namespace {

bool replica() { return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica; }

int
find_slot(const ifd *d)
{
	for (int i = 0; i < ift_pfe_maxused; i++)
		if (ift_pfe_db[i].refs != 0 && ift_pfe_db[i].fpc == d->ifd_fpc &&
		    ift_pfe_db[i].pic == d->ifd_picslot)
			return i;
	return -1;
}

int
cookie_op(int op, void *owner, ift_pfe_db_slot *s, uint16_t *index)
{
	if (index == nullptr)
		return EINVAL;
	if (op == 1) {
		int e;
		if (s->channel != nullptr)
			e = s->channel(1, index);
		else if (replica())
			e = ift_insert(&s->table, owner, *index);
		else
			e = ift_alloc(&s->table, owner, nullptr, index, 0);
		if (e != 0)
			return e;
		if (*index > IF_TUNNEL_MAX_INDEX) {
			uint16_t i = *index;
			(void)cookie_op(3, owner, s, &i);
			return IFT_ENOSPACE;
		}
		return 0;
	}
	if (op == 3) {
		if (*index > IF_TUNNEL_MAX_INDEX)
			return EINVAL;
		if (s->channel != nullptr)
			(void)s->channel(3, index);
		else
			ift_remove(&s->table, *index);
		return 0;
	}
	return EINVAL;
}

// Type bits and whether the unit takes a second index of its own.
bool
type_bits(uint8_t link, uint16_t *bits, bool *second)
{
	*second = false;
	switch (link) {
	case IFT_LINK_IPIP: *bits = 0xA000; *second = true; return true;
	case IFT_LINK_GRE: *bits = 0xE000; *second = true; return true;
	case IFT_LINK_PIME:
	case IFT_LINK_PIMD: *bits = 0xC000; return true;
	case IFT_LINK_VT: *bits = 0x6000; return true;
	case IFT_LINK_LT: *bits = 0; return true;
	case IFT_LINK_PIMD6: *bits = 0x2000; return true;
	default: return false;
	}
}

bool
holds_cookie(uint16_t decap, uint16_t base)
{
	return decap != base && decap != 0;
}

uint16_t
index_of(uint16_t cookie, uint16_t base)
{
	return uint16_t((cookie - base) & 0x1FFF);
}

void
put_triple(uint8_t *p, uint32_t type, uint32_t id, uint32_t value)
{
	memcpy(p, &type, 4);
	memcpy(p + 4, &id, 4);
	memcpy(p + 8, &value, 4);
}

} // namespace

bool
if_tunnel_services_pic(uint16_t t)
{
	switch (t) {
	case 619: case 635: case 657: case 663: case 674: case 678: case 679: case 680:
		return true;
	default:
		return false;
	}
}

int
if_tunnel_cookie_init(ifd *d)
{
	if (!if_tunnel_dev_on_pic(d))
		return 0;
	int (*cb)(int, uint16_t *) =
	    if_tunnel_services_pic(d->ifd_pictype) ? if_tunnel_services_channel : nullptr;
	if (int i = find_slot(d); i >= 0) {
		ift_pfe_db_slot &s = ift_pfe_db[i];
		if (cb != nullptr) {
			if (s.channel != nullptr && s.channel != cb)
				panic("%s: already have callback for %d/%d\n", "if_tunnel_cookie_init",
				    d->ifd_fpc, d->ifd_picslot);
			if (s.channel == nullptr && s.table.ift_hwm != 0)
				panic("%s: table already used before callback for %d/%d\n",
				    "if_tunnel_cookie_init", d->ifd_fpc, d->ifd_picslot);
			s.channel = cb;
		}
		s.refs++;
		return 0;
	}
	int slot = -1;
	for (int i = 0; i < ift_pfe_maxused; i++)
		if (ift_pfe_db[i].refs == 0) {
			slot = i;
			break;
		}
	if (slot < 0) {
		if (ift_pfe_maxused >= IF_TUNNEL_DB_SLOTS)
			return IFT_ENOSPACE;
		slot = ift_pfe_maxused++;
	}
	ift_pfe_db_slot &s = ift_pfe_db[slot];
	ift_destroy(&s.table);
	ift_init(&s.table, 0, 0);
	s.refs = 1;
	s.fpc = d->ifd_fpc;
	s.pic = d->ifd_picslot;
	s.channel = cb;
	return 0;
}

void
if_tunnel_cookie_release(ifd *d)
{
	if (!if_tunnel_dev_on_pic(d))
		return;
	int i = find_slot(d);
	if (i < 0)
		panic("%s", "if_tunnel_cookie_release database not present");
	ift_pfe_db_slot &s = ift_pfe_db[i];
	if (--s.refs == 0) {
		s.fpc = 0;
		s.pic = 0;
		s.channel = nullptr;
	}
}

int
if_tunnel_cookie_get(if_tunnel_cookie *c)
{
	ifl *l = c->tc_owner;
	if (l == nullptr)
		panic("%s: ifl not filled in", "if_tunnel_cookie_get");
	if (!replica() && holds_cookie(c->tc_decap_cookie, c->tc_base))
		panic("%s", "if_tunnel_cookie_get already has cookie");
	ifd *d = l->ifl_ifd;
	if (!if_tunnel_dev_on_pic(d)) {
		c->tc_decap_cookie = c->tc_encap_cookie = 0;
		return 0;
	}
	int slot = find_slot(d);
	if (slot < 0)
		panic("%s", "if_tunnel_cookie_get no cookie database");
	uint16_t bits;
	bool second;
	if (!type_bits(c->tc_link, &bits, &second))
		panic("%s: funky link type", "if_tunnel_cookie_get");
	ift_pfe_db_slot &s = ift_pfe_db[slot];
	const bool given = replica() && !if_tunnel_services_pic(d->ifd_pictype);
	uint16_t first = given ? c->tc_decap_cookie : 0;
	if (int e = cookie_op(1, c, &s, &first)) {
		kern_log(LOG_ERR, "%s Cookie allocation failed. Decap idx %d err %d\n", d->ifd_name,
		    first, e);
		return e;
	}
	uint16_t other = first;
	if (second) {
		other = given ? c->tc_encap_cookie : 0;
		if (int e = cookie_op(1, c, &s, &other)) {
			kern_log(LOG_ERR, "%s Cookie allocation failed. Encap idx %d err %d\n",
			    d->ifd_name, other, e);
			(void)cookie_op(3, c, &s, &first);
			return e;
		}
	} else if (c->tc_link == IFT_LINK_LT) {
		other = 0;
	}
	c->tc_decap_cookie = uint16_t(c->tc_base + (bits | first));
	c->tc_encap_cookie = c->tc_link == IFT_LINK_LT ? uint16_t(c->tc_base)
	    : uint16_t(c->tc_base + (bits | other));
	c->tc_slot = uint16_t(slot);
	return 0;
}

void
if_tunnel_cookie_free(if_tunnel_cookie *c)
{
	if (c->tc_owner == nullptr)
		panic("%s", "if_tunnel_cookie_free not filled in");
	if (!holds_cookie(c->tc_decap_cookie, c->tc_base))
		return;
	if (c->tc_slot >= IF_TUNNEL_DB_SLOTS || ift_pfe_db[c->tc_slot].refs == 0)
		panic("%s", "if_tunnel_cookie_free no database");
	ift_pfe_db_slot &s = ift_pfe_db[c->tc_slot];
	if (s.channel == nullptr &&
	    ift_lookup(&s.table, index_of(c->tc_decap_cookie, c->tc_base)) != c)
		panic("%s", "if_tunnel_cookie_free not in table");
	if (c->tc_tracker != nullptr && c->tc_tracker->it_route != nullptr)
		if_tunnel_set_encap_ifl(c, IF_TUNNEL_ENCAP_DELETE, c->tc_tracker->it_route->rt_nh);
	c->tc_decap_cookie = 0;
	c->tc_encap_cookie = 0;
	c->tc_slot = 0;
}

void
if_tunnel_cookies(ifl *l, if_tunnel_pub *p)
{
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	if (c == nullptr)
		return;
	p->encap_cookie = c->tc_encap_cookie;
	p->decap_cookie = c->tc_decap_cookie;
	p->encap_ifl = c->tc_encap != nullptr ? c->tc_encap->ifl_index : 0;
	p->fpc = l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_fpc : 255;
	p->link = c->tc_link;
	p->slot = c->tc_slot;
	p->base = c->tc_base;
}

void
if_tunnel_cookie_remove(const if_tunnel_pub *p)
{
	if (p->slot >= IF_TUNNEL_DB_SLOTS)
		panic("%s", "if_tunnel_cookie_remove no database");
	if (!holds_cookie(p->decap_cookie, p->base))
		return;
	ift_pfe_db_slot &s = ift_pfe_db[p->slot];
	uint16_t decap = index_of(p->decap_cookie, p->base);
	if (cookie_op(3, nullptr, &s, &decap) != 0)
		kern_log(LOG_ERR, "%s: unable to free tunnel decap index\n", "if_tunnel_cookie_remove");
	if (p->link == IFT_LINK_LT)
		return;
	uint16_t encap = index_of(p->encap_cookie, p->base);
	if (encap == index_of(p->decap_cookie, p->base))
		return;	// one index serves both
	if (int e = cookie_op(3, nullptr, &s, &encap); e != 0 && e != ENOENT)
		kern_log(LOG_ERR, "%s: unable to free tunnel encap index\n", "if_tunnel_cookie_remove");
}

int
if_tunnel_set_cookies_from_info(ifl *l, const uint8_t *triples, uint32_t count)
{
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	if (c == nullptr)
		return 0;
	c->tc_encap_cookie = c->tc_decap_cookie = 0;
	if (!replica() || triples == nullptr || count < 2)
		return 0;
	uint32_t v[2];
	memcpy(&v[0], triples + 8, 4);
	memcpy(&v[1], triples + 12 + 8, 4);
	c->tc_encap_cookie = uint16_t(v[0]);
	c->tc_decap_cookie = uint16_t(v[1]);
	return 0;
}

uint16_t
if_tunnel_iflinfo(int, ifl *l, uint8_t *triples, uint16_t index)
{
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	uint32_t encap = 0, decap = 0;
	if (c != nullptr && holds_cookie(c->tc_decap_cookie, c->tc_base)) {
		encap = index_of(c->tc_encap_cookie, c->tc_base);
		decap = index_of(c->tc_decap_cookie, c->tc_base);
	}
	put_triple(triples + 12u * index, 4, 0, encap);
	put_triple(triples + 12u * (index + 1u), 4, 1, decap);
	return uint16_t(index + 2);
}

int
if_tunnel_get_tlv_info(if_tunnel_cookie *c, if_info *b, uint32_t offset)
{
	if (b != nullptr && b->data != nullptr) {
		uint8_t *p = b->data + offset;
		const uint16_t type = IFTLV_TYPE_TUNNEL_OPTIONS, len = 8;
		const uint32_t opts = c->tc_options;
		memcpy(p, &type, 2);
		memcpy(p + 2, &len, 2);
		memcpy(p + 4, &opts, 4);
		b->state = IFINFO_TLVS;
		b->len = uint16_t(offset + 8);
	}
	return 8;
}

int
if_tunnel_set_tlv_info(if_tunnel_cookie *c, const if_info *list, int *count)
{
	if (count != nullptr)
		*count = 0;
	if (list == nullptr || list->data == nullptr)
		return 0;
	if (list->state != IFINFO_TLVS)
		return EINVAL;
	const uint8_t *p = list->data;
	const uint32_t len = list->len;
	for (uint32_t off = 0; off + 4 <= len;) {
		uint16_t type, tlen;
		memcpy(&type, p + off, 2);
		memcpy(&tlen, p + off + 2, 2);
		if (tlen < 4 || tlen > len - off)
			return EINVAL;
		if (type == IFTLV_TYPE_TUNNEL_OPTIONS) {
			if (tlen < 8)
				return EINVAL;
			uint32_t v;
			memcpy(&v, p + off + 4, 4);
			if (v != c->tc_options) {
				c->tc_options = uint16_t((c->tc_options & ~IF_TUNNEL_OPT_NO_PMTU) |
				    (v & IF_TUNNEL_OPT_NO_PMTU));
				if (count != nullptr)
					(*count)++;
			}
		}
		off += (uint32_t(tlen) + 3u) & ~3u;
	}
	return 0;
}

} // namespace kernel
