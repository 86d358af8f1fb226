// The media-module methods shared by the aggregate modules: host-bound
// output over one up member, the unit information and the unit's
// forwarding-level configuration (if_agg_bundle.h).

#include "netl2/if_agg_bundle.h"

#include "net/agg/if_agg_ae.h"
#include "net/if_gen.h"
#include "net/rnh/rnh_mnh.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_point.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Sends host-bound packets over one up member of a bundle, and reports, configures and tears down
// the forwarding level of a bundle unit. The aggregate modules place these functions in their
// device method tables. Output picks a member device, sends, and then counts the packet in the
// statistics area that if_pfe_agg_iflconfig attached to the bundle unit. On deletion,
// agg_ifl_nh_info_free and op 3 of if_pfe_agg_iflconfig release the unit's side,
// agg_ifdconfig_delete the device's.
int
if_pfe_agg_ttp_output(ifd *bundle, mbuf *m)
{
	ifd *link = agg_get_an_up_link(bundle);
	if (link == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	// Read before the send, because the packet belongs to if_pfe_ttp_output once it is handed
	// over.
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (int e = if_pfe_ttp_output(link, m))
		return e;
	// Counted in the slot of the member unit on the chosen device.
	agg_bundle_ifl *b = agg_bundle_ifl_of(link->ifd_bundle != nullptr ?
	    ifl_findnext(link->ifd_bundle, nullptr) : nullptr);
	agg_stat_area *a = b != nullptr ? agg_stat_area_of(&b->abl_ifl) : nullptr;
	if (a == nullptr)
		return 0;
	for (uint32_t i = 0; i < AGG_SLOTS && i < agg_max_links; i++)
		if (b->abl_members[i] != nullptr && b->abl_members[i]->ifl_ifd == link) {
			agg_stat_count_output(a, i, len);
			break;
		}
	return 0;
}

int
if_pfe_agg_ifl_rep_info(const ifl *l, if_obj_entry *triple)
{
	triple->kind = 4;
	triple->slot = 24;
	triple->value = (l->ifl_flags & IFL_MNH_CHANGE_PENDING) ? 1 : 0;
	return 1;
}

namespace {

constexpr uint16_t TLV_OBJ_INDEX = 104, TLV_RETH = 197, TLV_RETH_GROUP = 198;
constexpr uint32_t OBJ_TLV_LEN = 4 + sizeof(if_obj_entry);

// The length field of 5 covers the 4-byte head and the value, but the item occupies 8 bytes with
// zero padding. Two of them make the 16 bytes counted in if_pfe_agg_iflinfo.
void
put_byte_tlv(uint8_t *p, uint16_t type, uint8_t value)
{
	const uint16_t len = 5;
	memset(p, 0, 8);
	memcpy(p, &type, 2);
	memcpy(p + 2, &len, 2);
	p[4] = value;
}

} // namespace

// A null buffer asks for the size alone. Both passes derive it from the same terms, so an item
// added to one must be added to the other.
int
if_pfe_agg_iflinfo(ifl *l, void *buf, int op)
{
	if (op == 3 || l == nullptr)
		return 0;
	int n = if_pfe_ifl_linfo(l, buf, op);
	if (n < 0)
		return n;
	ifd *d = l->ifl_ifd;
	ae_device *ae = d != nullptr && d->ifd_type == AGG_TYPE_AE ? ae_device_of(d) : nullptr;
	// The unit's stored items stand for the device's redundancy bytes.
	const agg_info_block *stored = ae != nullptr ? ae_ifl_info_block(l) : nullptr;
	const bool reth = ae != nullptr && d->ifd_ae != nullptr && d->ifd_ae->ae_redundant;
	const uint32_t extra = stored != nullptr ? stored->aib_len : reth ? 16 : 0;
	uint32_t total = uint32_t(n);
	if (buf == nullptr)
		return int(total + OBJ_TLV_LEN + extra);
	auto *p = static_cast<uint8_t *>(buf) + total;
	if_obj_entry e;
	(void)if_pfe_agg_ifl_rep_info(l, &e);
	const uint16_t type = TLV_OBJ_INDEX, len = uint16_t(OBJ_TLV_LEN);
	memcpy(p, &type, 2);
	memcpy(p + 2, &len, 2);
	memcpy(p + 4, &e, sizeof(e));
	total += OBJ_TLV_LEN;
	if (stored != nullptr) {
		if (stored->aib_len != 0)
			memcpy(p + OBJ_TLV_LEN, stored->aib_data, stored->aib_len);
	} else if (reth) {
		put_byte_tlv(p + OBJ_TLV_LEN, TLV_RETH, ae->ad_reth_byte);
		put_byte_tlv(p + OBJ_TLV_LEN + 8, TLV_RETH_GROUP, uint8_t(ae->ad_reth_group));
	}
	return int(total + extra);
}

int
if_pfe_agg_iflconfig(ifl *l, int op, const void *rq)
{
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1:
	case 2: {
		if (rq != nullptr) {
			if_pfe_ifl_config_req r;
			if (int e = if_pfe_ifl_config_req_decode(rq, &r))
				return e;
			if (int e = if_pfe_iflconfig_change(l->ifl_ifd, l, &r))
				return e;
		}
		if (op == 2)
			return 0;
		// An extension or statistics area that is already there is kept, so a repeated op 1 does
		// not allocate a second one.
		if (if_pfe_ext(l) == nullptr && if_pfe_ifl_add(l) != 0)
			return ENOMEM;
		if (agg_stat_area_of(l) == nullptr) {
			agg_stat_area *a = agg_stat_area_alloc();
			if (a == nullptr)
				return ENOMEM;
			// A refused attach leaves the area with this function, which must free it.
			if (int e = agg_stat_area_attach(l, a)) {
				agg_stat_area_free(a);
				return e;
			}
		}
		return 0;
	}
	case 3:
		return if_pfe_iflconfig_delete(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

void
agg_ifl_nh_info_free(ifl *bundle)
{
	agg_info *ai = rt_pfe_agg_info(bundle);
	if (ai == nullptr)
		return;
	// The cleanup is given the bundle and so runs while the information still hangs on it. The
	// pointer is cleared last, which makes a second call return early.
	rt_pfe_agg_mnh_cleanup(bundle);
	rt_pfe_nh_agg_free_rep_ifl(ai);
	rt_pfe_nh_agg_free_rep_mnh(ai);
	(void)itable32_destroy(ai->ai_parents);
	free(ai, M_DEVBUF);
	bundle->ifl_agg_info = nullptr;
}

int
agg_ifdconfig_delete(ifd *bundle)
{
	// A refused delete returns with the context intact, so the device stays usable. The device
	// record itself is left to the caller.
	if (int e = if_pfe_ifdconfig_delete(bundle))
		return e;
	if_pfe_context_free(bundle);
	return 0;
}

} // namespace kernel
