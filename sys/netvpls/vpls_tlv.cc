// Applying the family TLVs the daemons send: MAC limits, status down,
// flush counts and the flag bits the forwarding engines read.

#include "net/if_pointchange.h"
#include "net/if_stp.h"
#include "net/if_var.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_stp.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

const uint16_t vpls_iff_tlvs[9] = {
	IFTLV_VPLS_MAX_LEARN, IFTLV_VPLS_FLUSH_COUNT, IFTLV_VPLS_STATUS_DOWN,
	IFTLV_VPLS_STP_INDEX, IFTLV_VPLS_INTERFACE_NH, IFTLV_VPLS_FLAG_0X40000000,
	IFTLV_VPLS_FLAG_0X80000000, IFTLV_VPLS_FLAGS2_BIT0, IFTLV_VPLS_FLAG_0X40,
};

namespace {

int
unit_of(const iff *f)
{
	return f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0;
}

// Sets or clears bits of the family flag word; true when it changed.
bool
set_flag(iff *f, uint64_t bits, bool on)
{
	uint64_t old = f->iff_flags;
	f->iff_flags = on ? old | bits : old & ~bits;
	return f->iff_flags != old;
}

uint32_t
get32(const uint8_t *v)
{
	uint32_t x;
	memcpy(&x, v, 4);
	return x;
}

uint16_t
get16(const uint8_t *v)
{
	uint16_t x;
	memcpy(&x, v, 2);
	return x;
}

} // namespace

bool
vpls_iff_is_vpls_iff_tlv(uint16_t type)
{
	for (uint16_t t : vpls_iff_tlvs)
		if (t == type)
			return true;
	return false;
}

int
vpls_iff_set_max_learn(iff *f, vpls_iff_aux *aux, uint32_t max)
{
	if (vpls_debug)
		kern_log(LOG_DEBUG, "%s:Got new learning max on %s.%d as %d old=%d Already learnt %d\n",
		    "vpls_iff_set_max_learn", vpls_dev_name(f), unit_of(f), int(max),
		    int(aux->viff_max_learn), int(aux->viff_num_learnt));
	if (!vpls_replica() && max != 0) {
		if (aux->viff_num_learnt > max) {
			uint32_t before = aux->viff_num_learnt;
			// Oldest first, statics kept: they are the daemons' own.
			if (int error = vpls_delete_iff_learnt_routes(f, int(before - max), true))
				kern_log(LOG_DEBUG, "%s: VPLS Failed to delete routes for iff %s.%d, "
				    "curr_learnt=%d curr_max=%d, check static routes err=%d\n",
				    "vpls_iff_set_max_learn", vpls_dev_name(f), unit_of(f),
				    int(aux->viff_num_learnt), int(max), error);
		}
		if (aux->viff_num_learnt == max)
			kern_log(LOG_WARNING,
			    "VPLS: Reached maximum configured learning limit on interface %s.%d\n",
			    vpls_dev_name(f), unit_of(f));
	}
	aux->viff_max_learn = max;
	return 0;
}

int
vpls_iff_set_status_down(iff *f, vpls_iff_aux *aux, uint16_t value)
{
	const char *fn = "vpls_iff_set_status_down";
	if (vpls_debug)
		kern_log(LOG_DEBUG, "%s:Got new status down on %s.%d as %d old=%d Already learnt %d\n",
		    fn, vpls_dev_name(f), unit_of(f), int(value), int(aux->viff_status_down),
		    int(aux->viff_num_learnt));
	if (!aux->viff_ce_facing && !(f->iff_flags & VPLS_IFF_CORE)) {
		kern_log(LOG_ERR, "%s: Cannot set status down on non CE facing IFF %s.%d\n", fn,
		    vpls_dev_name(f), unit_of(f));
		return EOPNOTSUPP;
	}
	aux->viff_status_down = value;
	bool has_table = vrtb_find(f->iff_rtbindex) != nullptr;
	if (value == 0) {
		if (has_table) {
			vpls_iff_aux_rtb_list_update(aux, 1);
			(void)vpls_CE_nexthop_record(f, 1);
			(void)vpls_if_aux_token_ucast_rt_op(f, 1);
		}
		return 0;
	}
	if (!vpls_replica()) {
		uint32_t before = aux->viff_num_learnt;
		if (int error = vpls_delete_iff_learnt_routes(f, int(before), true))
			kern_log(LOG_DEBUG, "%s: VPLS Failed to delete routes for iff %s.%d, "
			    "prev_learnt=%d, curr_learnt=%d, check statics err=%d, err value as ENOENT "
			    "is fine if only static routes have not been deleted.\n", fn, vpls_dev_name(f),
			    unit_of(f), int(before), int(aux->viff_num_learnt), error);
	}
	if (has_table) {
		(void)vpls_if_aux_token_ucast_rt_op(f, 3);
		vpls_iff_aux_rtb_list_update(aux, 3);
		(void)vpls_CE_nexthop_record(f, 3);
	}
	if (!vpls_replica())
		aux->viff_flush_count++;
	return 0;
}

int
vpls_iff_set_tlv(iff *f, vpls_iff_aux *aux, uint16_t type, uint16_t vlen, const uint8_t *v,
    bool *changed)
{
	auto need = [vlen](uint16_t n) { return vlen >= n; };
	switch (type) {
	case IFTLV_VPLS_MAX_LEARN: {
		if (!need(4))
			return EINVAL;
		uint32_t max = get32(v);
		if (max == aux->viff_max_learn)
			return 0;
		*changed = true;
		return vpls_iff_set_max_learn(f, aux, max);
	}
	case IFTLV_VPLS_FLUSH_COUNT: {
		if (!need(2))
			return EINVAL;
		uint16_t n = get16(v);
		if (vpls_replica()) {
			if (n != aux->viff_flush_count) {
				aux->viff_flush_count = n;
				*changed = true;
			}
		} else if (n != 0) {
			aux->viff_flush_count = uint16_t(aux->viff_flush_count + n);
			*changed = true;
		}
		return 0;
	}
	case IFTLV_VPLS_STATUS_DOWN: {
		if (!need(2))
			return EINVAL;
		uint16_t d = get16(v);
		if (d > 1)
			return EINVAL;
		if (d == aux->viff_status_down)
			return 0;
		*changed = true;
		return vpls_iff_set_status_down(f, aux, d);
	}
	case IFTLV_VPLS_STP_INDEX:
		if (!need(2))
			return EINVAL;
		if (stp_product_has_lc()) {
			uint16_t index = get16(v);
			return vpls_iff_stp_update(f, aux, &index, changed);
		}
		return 0;
	case IFTLV_VPLS_INTERFACE_NH:
	case IFTLV_VPLS_IGNORED:
		return 0;
	case IFTLV_VPLS_FLAG_0X40000000:
		if (!need(1))
			return EINVAL;
		if (set_flag(f, VPLS_IFF_FLAG_0X40000000, v[0] != 0))
			*changed = true;
		return 0;
	case IFTLV_VPLS_FLAG_0X80000000:
		if (!need(1))
			return EINVAL;
		if (v[0] > 1)
			return EINVAL;
		if (set_flag(f, VPLS_IFF_FLAG_0X80000000, v[0] != 0)) {
			*changed = true;
			if (!vpls_replica())
				aux->viff_flush_count++;
		}
		return 0;
	case IFTLV_VPLS_FLAGS2_BIT0:
		if (!need(1))
			return EINVAL;
		if (set_flag(f, VPLS_IFF_FLAGS2_BIT0, v[0] != 0))
			*changed = true;
		aux->viff_flag163 = v[0];
		return 0;
	case IFTLV_VPLS_FLAG_0X40:
		if (!need(1))
			return EINVAL;
		if (v[0] != 0) {
			set_flag(f, VPLS_IFF_FLAG_0X40, true);
			if (aux->viff_flag164 == 0) {
				if (!vpls_replica())
					aux->viff_flush_count++;
				*changed = true;
			}
		} else if (set_flag(f, VPLS_IFF_FLAG_0X40, false)) {
			*changed = true;
		}
		aux->viff_flag164 = v[0];
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
vpls_set_iff_tlv_info(iff *f, const vpls_tlv_block *block, bool *changed)
{
	if (block == nullptr || block->tlvs == nullptr)
		return 0;
	if (f == nullptr || f->iff_af != VPLS_AF || block->kind != 1)
		return EINVAL;
	vpls_iff_aux *aux = f->iff_ifl != nullptr ? vpls_iff_aux_get(f->iff_ifl->ifl_index) :
	    nullptr;
	if (aux == nullptr) {
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s: No iff aux data for iff %s.%d\n", "vpls_set_iff_tlv_info",
			    vpls_dev_name(f), unit_of(f));
		return ENOENT;
	}
	const uint8_t *cursor = block->tlvs;
	uint32_t remaining = block->len;
	while (remaining != 0) {
		const uint8_t *at = cursor;
		if (iftlv_getnext(nullptr, f->iff_ifl, &cursor, &remaining) == nullptr)
			return EINVAL;	// shorter than its header, or past the block
		iftlv_hdr h;
		memcpy(&h, at, sizeof h);
		int error = vpls_iff_set_tlv(f, aux, h.type, uint16_t(h.len - sizeof h),
		    at + sizeof h, changed);
		if (error != 0 && error != EOPNOTSUPP)
			return error;
	}
	return 0;
}

} // namespace kernel
