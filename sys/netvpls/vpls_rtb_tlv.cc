// Applying and reading back the table entries of a VPLS instance: its
// MAC limit, bridge VLAN tag, flush count and the flag bits the engines
// read.

#include "netvpls/vpls_rtb_tlv.h"

#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_var.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint16_t TF_FLAG6 = 0x40;
constexpr uint16_t TF_FLAG7 = 0x80;
constexpr uint16_t TF_FLAG8 = 0x100;
constexpr uint16_t TF_FLAG5 = 0x200;

// Sets or clears a table flag; true when it changed.
bool
set_table_flag(rtb *t, uint16_t bit, bool on)
{
	uint16_t old = t->rtb_options;
	t->rtb_options = on ? uint16_t(old | bit) : uint16_t(old & ~bit);
	return t->rtb_options != old;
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

void
put(vpls_rtb_tlv *e, uint32_t type, const void *v, size_t n)
{
	memset(e, 0, sizeof *e);
	e->type = type;
	memcpy(e->value, v, n);
}

bool
vpls_table(rtb *t, const char *fn)
{
	if (t->rtb_af == VPLS_AF)
		return true;
	if (vpls_debug)
		kern_log(LOG_DEBUG, "%s(): Unexpected addr-family %u on rtbl %s\n", fn,
		    unsigned(t->rtb_af), t->rtb_name);
	return false;
}

vpls_rtb_aux *
table_aux(rtb *t, const char *fn)
{
	vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index);
	if (aux == nullptr && vpls_debug)
		kern_log(LOG_DEBUG, "%s(): No aux-data for rtbl %s (id %u)\n", fn, t->rtb_name,
		    unsigned(t->rtb_index));
	return aux;
}

} // namespace

void
vpls_set_value(rtb *t, vpls_rtb_aux *aux, const vpls_rtb_tlv *e)
{
	const uint8_t *v = e->value;
	const uint8_t type = *reinterpret_cast<const uint8_t *>(e);
	switch (type) {
	case VPLS_RTB_TLV_MAX_LEARNT: {
		int32_t max = int32_t(get32(v));
		aux->vra_max_learnt = max;
		if (!vpls_replica() && max >= 0 && aux->vra_num_learnt > max) {
			int excess = aux->vra_num_learnt - max;
			if (vpls_debug)
				kern_log(LOG_DEBUG, "%s(): max-learnt rts reduced to %d, (now-learnt %d); "
				    "aging out %d learnt routes from table %s\n", "vpls_set_value", max,
				    aux->vra_num_learnt, excess, t->rtb_name);
			// Statics are kept; the tree ending first only means fewer went.
			(void)vpls_ageout_random_learnt_routes(aux, excess);
		}
		break;
	}
	case VPLS_RTB_TLV_BRIDGE_VTAG:
		memcpy(reinterpret_cast<vrtb *>(t)->vrtb_bridge_vtag, v, 8);
		break;
	case VPLS_RTB_TLV_TABLE_VALUE:
		aux->vra_table_value = get32(v);
		reinterpret_cast<vrtb *>(t)->rtb_vpls_params[0] = aux->vra_table_value;
		break;
	case VPLS_RTB_TLV_FLUSH_COUNT: {
		uint16_t n = get16(v);
		aux->vra_flush_count = vpls_replica() ? n : uint16_t(aux->vra_flush_count + n);
		break;
	}
	case VPLS_RTB_TLV_FLAG5:
		set_table_flag(t, TF_FLAG5, v[0] != 0);
		aux->vra_flag5 = v[0];
		break;
	case VPLS_RTB_TLV_FLAG6:
		if (v[0] != 0) {
			set_table_flag(t, TF_FLAG6, true);
			if (aux->vra_flag6 == 0 && !vpls_replica())
				aux->vra_flush_count++;
		} else {
			set_table_flag(t, TF_FLAG6, false);
		}
		aux->vra_flag6 = v[0];
		break;
	case VPLS_RTB_TLV_FLAG7:
		if (set_table_flag(t, TF_FLAG7, v[0] != 0) && !vpls_replica())
			aux->vra_flush_count++;
		break;
	case VPLS_RTB_TLV_FLAG8:
		set_table_flag(t, TF_FLAG8, v[0] != 0);
		break;
	default:
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s(): Unknown TLV type %u\n", "vpls_set_value",
			    unsigned(type));
		break;
	}
}

int
vpls_set_tlv_info(rtb *t, const vpls_rtb_tlv *entries, int count)
{
	if (t == nullptr || !vpls_table(t, "vpls_set_tlv_info"))
		return 0;
	vpls_rtb_aux *aux = table_aux(t, "vpls_set_tlv_info");
	if (aux == nullptr || entries == nullptr || count <= 0)
		return 0;
	for (int i = 0; i < count; i++)
		vpls_set_value(t, aux, &entries[i]);
	return count;
}

int
vpls_get_tlv_info(rtb *t, vpls_rtb_tlv *entries)
{
	if (t == nullptr || !vpls_table(t, "vpls_get_tlv_info"))
		return -1;
	vpls_rtb_aux *aux = table_aux(t, "vpls_get_tlv_info");
	if (aux == nullptr)
		return 0;
	if (entries != nullptr) {
		const vrtb *vt = reinterpret_cast<const vrtb *>(t);
		uint32_t max = uint32_t(aux->vra_max_learnt);
		uint8_t f7 = (t->rtb_options & TF_FLAG7) != 0;
		uint8_t f8 = (t->rtb_options & TF_FLAG8) != 0;
		put(&entries[0], VPLS_RTB_TLV_MAX_LEARNT, &max, 4);
		put(&entries[1], VPLS_RTB_TLV_BRIDGE_VTAG, vt->vrtb_bridge_vtag, 8);
		put(&entries[2], VPLS_RTB_TLV_TABLE_VALUE, &aux->vra_table_value, 4);
		put(&entries[3], VPLS_RTB_TLV_FLUSH_COUNT, &aux->vra_flush_count, 2);
		put(&entries[4], VPLS_RTB_TLV_FLAG5, &aux->vra_flag5, 1);
		put(&entries[5], VPLS_RTB_TLV_FLAG6, &aux->vra_flag6, 1);
		put(&entries[6], VPLS_RTB_TLV_FLAG7, &f7, 1);
		put(&entries[7], VPLS_RTB_TLV_FLAG8, &f8, 1);
	}
	return VPLS_RTB_TLV_COUNT;
}

int
vpls_tlv_info(int op, rtb *t, void *tlvs, int count)
{
	switch (op) {
	case 0:
		return 0;
	case 1:
		return vpls_set_tlv_info(t, static_cast<const vpls_rtb_tlv *>(tlvs), count);
	case 255:
		return vpls_get_tlv_info(t, static_cast<vpls_rtb_tlv *>(tlvs));
	default:
		return -1;
	}
}

} // namespace kernel
