// Reading a VPLS family back: its TLVs for interface-information
// replies, the attributes of its engine message, and the words of its
// statistics extension.

#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "net/if_stp.h"

namespace kernel {

namespace {

constexpr uint32_t
padded(uint32_t n)
{
	return (n + 3) & ~3u;
}

vpls_iff_aux *
aux_or_log(iff *f, const char *fn)
{
	if (f == nullptr || f->iff_af != VPLS_AF)
		return nullptr;
	vpls_iff_aux *aux = f->iff_ifl != nullptr ? vpls_iff_aux_get(f->iff_ifl->ifl_index) :
	    nullptr;
	if (aux == nullptr && vpls_debug) {
		const ifl *l = f->iff_ifl;
		kern_log(LOG_DEBUG, "%s: No iff aux data for iff %s.%d\n", fn,
		    l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "---",
		    l != nullptr ? int(l->ifl_unit) : 0);
	}
	return aux;
}

// The value of one TLV type; its length, 0 when the family has none.
uint16_t
tlv_value(iff *f, vpls_iff_aux *aux, uint16_t type, uint8_t v[8])
{
	memset(v, 0, 8);
	switch (type) {
	case IFTLV_VPLS_MAX_LEARN:
		memcpy(v, &aux->viff_max_learn, 4);
		return 4;
	case IFTLV_VPLS_FLUSH_COUNT:
		memcpy(v, &aux->viff_flush_count, 2);
		return 2;
	case IFTLV_VPLS_STATUS_DOWN:
		memcpy(v, &aux->viff_status_down, 2);
		return 2;
	case IFTLV_VPLS_STP_INDEX:
		memcpy(v, &aux->viff_stp_index, 2);
		return 2;
	case IFTLV_VPLS_INTERFACE_NH: {
		uint16_t flags = 0;
		rnh *nh = nullptr;
		if (f->iff_ifl == nullptr ||
		    vpls_iff_get_interface_nh(f->iff_ifl->ifl_index, &flags, &nh) != 0)
			return 0;
		memcpy(v, &nh->rnh_index, 4);
		v[4] = nh->rnh_type;
		v[5] = uint8_t(flags);
		return 8;
	}
	case IFTLV_VPLS_FLAG_0X40000000:
		v[0] = (f->iff_flags & VPLS_IFF_FLAG_0X40000000) != 0;
		return 1;
	case IFTLV_VPLS_FLAG_0X80000000:
		v[0] = (f->iff_flags & VPLS_IFF_FLAG_0X80000000) != 0;
		return 1;
	case IFTLV_VPLS_FLAGS2_BIT0:
		v[0] = aux->viff_flag163;
		return 1;
	case IFTLV_VPLS_FLAG_0X40:
		v[0] = aux->viff_flag164;
		return 1;
	}
	return 0;
}

} // namespace

uint32_t
vpls_iff_get_tlvs(iff *f, if_info *block, uint32_t offset, vpls_iff_attr *attrs, int *nattrs)
{
	if (nattrs != nullptr)
		*nattrs = 0;
	vpls_iff_aux *aux = aux_or_log(f, "vpls_iff_get_tlvs");
	if (aux == nullptr)
		return 0;
	uint8_t *out = block != nullptr && block->data != nullptr ? block->data + offset : nullptr;
	uint32_t tot_len = 0, put_len = 0;
	for (uint16_t type : vpls_iff_tlvs) {
		uint8_t v[8];
		uint16_t vlen = tlv_value(f, aux, type, v);
		if (vlen == 0)
			continue;
		uint32_t size = 4 + padded(vlen);
		tot_len += size;
		if (out == nullptr)
			continue;
		uint16_t len = uint16_t(4 + vlen);
		uint8_t *p = out + put_len;
		memset(p, 0, size);
		memcpy(p, &type, 2);
		memcpy(p + 2, &len, 2);
		memcpy(p + 4, v, vlen);
		put_len += size;
	}
	if (attrs != nullptr && nattrs != nullptr) {
		int n = 0;
		if (f->iff_flags & VPLS_IFF_TOKEN)
			attrs[n++] = {VPLS_ATTR_KIND, VPLS_ATTR_TOKEN, aux->viff_token};
		if (stp_product_has_lc())
			attrs[n++] = {VPLS_ATTR_KIND, VPLS_ATTR_STP_INDEX, aux->viff_stp_index};
		*nattrs = n;
	}
	if (out != nullptr) {
		kassert(tot_len == put_len);
		if (put_len != 0) {
			block->state = IFINFO_TLVS;
			block->len = uint16_t(offset + tot_len);
		}
	}
	return tot_len;
}

int
vpls_iff_aux_stats_get(iff *f, vpls_iff_stats_ext *stats)
{
	if (f == nullptr || f->iff_af != VPLS_AF)
		return 0;
	vpls_iff_aux *aux = aux_or_log(f, "vpls_iff_aux_stats_get");
	if (aux == nullptr)
		return ENOENT;
	stats->type = 0;
	stats->len = sizeof *stats;
	stats->max_learn = aux->viff_max_learn;
	stats->learnt = vpls_user_learning_on ? aux->viff_user_learnt : aux->viff_num_learnt;
	stats->flush_count = aux->viff_flush_count;
	return 0;
}

} // namespace kernel
