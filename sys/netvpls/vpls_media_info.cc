// The VPLS family's entry in a unit's info reply: on Ethernet and lt
// units the next-hop index a replica must take over for a customer-edge or
// core port and an lt unit's peer MAC while user-space learning runs; on
// vt and lsi units the family's mode and its values; then the family's
// configuration TLVs, so that the engines and a backup routing engine see
// the instance the port belongs to.

#include "net/if_fambind.h"
#include "net/if_gen.h"
#include "net/lt/if_lt.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_var.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The peer MAC item of an lt unit: u16 type, u16 length, the MAC, padded.
constexpr uint16_t IFTLV_VPLS_LT_PEER_MAC = 196, PEER_MAC_TLV_LEN = 10;
constexpr uint32_t PEER_MAC_TLV_ROOM = 12;

struct info_member {
	const char *name;
	const iff_procs *procs;			// the medium's records carry these
	rnh *(*nh)(iff *f);			// the index a replica takes over
	const uint8_t *(*peer_mac)(iff *f);	// null: none
};

int
family_info(const info_member &m, int op, iff *f, uint8_t *buf)
{
	if (op == 3 || f == nullptr || f->iff_ifl == nullptr)
		return 0;
	ifl *l = f->iff_ifl;
	const vpls_iff_aux *aux = vpls_iff_aux_get(l->ifl_index);
	if (aux == nullptr) {
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s: No iff aux data for iff %s.%d\n", m.name,
			    vpls_dev_name(l), int(l->ifl_unit));
		return 0;
	}
	// Without a buffer the caller asks for the size; with one, the
	// format of what was written (TLVs, or none).
	if_info block = {buf, 0, IFINFO_EMPTY};
	uint32_t len = 0;
	// Only the medium's own records have next-hop slots to read.
	rnh *nh = f->iff_proc == m.procs ? m.nh(f) : nullptr;
	if (nh != nullptr && (aux->viff_ce_facing || (f->iff_flags & VPLS_IFF_CORE))) {
		const if_obj_entry e = {IF_OBJ_IFD, 2, nh->rnh_index};
		len += if_info_obj_index(buf != nullptr ? &block : nullptr, 1, &e, len);
	}
	if (const uint8_t *mac = m.peer_mac != nullptr ? m.peer_mac(f) : nullptr) {
		if (buf != nullptr) {
			uint8_t *p = buf + len;
			memset(p, 0, PEER_MAC_TLV_ROOM);
			memcpy(p, &IFTLV_VPLS_LT_PEER_MAC, 2);
			memcpy(p + 2, &PEER_MAC_TLV_LEN, 2);
			memcpy(p + 4, mac, 6);
			block.state = IFINFO_TLVS;
			block.len = uint16_t(len + PEER_MAC_TLV_ROOM);
		}
		len += PEER_MAC_TLV_ROOM;
	}
	len += vpls_iff_get_tlvs(f, &block, len, nullptr, nullptr);
	if (buf == nullptr)
		return int(len);
	return block.state == IFINFO_TLVS ? IFINFO_TLVS : 0;
}

rnh *
family_nh(iff *f)
{
	return vpls_media_of(f)->vmi_nh;
}

rnh *
known_ucast_nh(iff *f)
{
	rnh *nh = vpls_media_of(f)->vmi_known_ucast_nh;
	if (nh != nullptr && vpls_debug)
		kern_log(LOG_DEBUG, "%s: iff %s.%u vp_lt_known_ucast_rnh->rnh_index %u",
		    "vpls_lt_iffinfo", vpls_dev_name(f->iff_ifl), unsigned(f->iff_ifl->ifl_unit),
		    unsigned(nh->rnh_index));
	return nh;
}

// Only while the daemon learns: the engines learn by the peer's frames.
const uint8_t *
lt_peer_mac(iff *f)
{
	return vpls_user_learning_on ? lt_vpls_get_peer_mac_addr(lt_of(f->iff_ifl)) : nullptr;
}

const info_member ether_member = {"vpls_ether_iffinfo", &vpls_ether_procs, family_nh, nullptr};
const info_member lt_member = {"vpls_lt_iffinfo", &vpls_lt_procs, known_ucast_nh, lt_peer_mac};

// The family-info slots of the mode and of its two values.
constexpr uint32_t SLOT_MODE = 19, SLOT_MODE1[2] = {1, 7}, SLOT_OTHER[2] = {17, 18};

const uint32_t *
mode_slots(uint32_t mode)
{
	return mode == 1 ? SLOT_MODE1 : SLOT_OTHER;
}

// The value of a family-info slot of the request, 0 when it has none.
uint32_t
request_slot(const net_request *req, uint32_t slot)
{
	if (slot >= IF_OBJ_IFF_SLOTS || !net_req_has_addi(req) || net_req_type(req) != IF_OBJ_IFF)
		return 0;
	const auto *e = static_cast<const uint32_t *>(net_req_addi(req));
	if (e == nullptr)
		return 0;
	e += 3 * slot;
	return e[0] == IF_OBJ_IFF && e[1] == slot ? e[2] : 0;
}

} // namespace

void
vpls_media_mode_take(vpls_media_iff *v, const net_request *req)
{
	v->vmi_mode = request_slot(req, SLOT_MODE);
	const uint32_t *slots = mode_slots(v->vmi_mode);
	for (int i = 0; i < 2; i++)
		v->vmi_value[i] = request_slot(req, slots[i]);
}

int
vpls_vt_lsi_iffinfo(int op, iff *f, uint8_t *buf)
{
	if (op == 3 || f == nullptr || f->iff_af != VPLS_AF ||
	    (f->iff_proc != &vpls_vt_iffprocs && f->iff_proc != &vpls_lsi_iffprocs))
		return 0;
	const vpls_media_iff *v = vpls_media_of(f);
	const uint32_t *slots = mode_slots(v->vmi_mode);
	const if_obj_entry e[3] = {{IF_OBJ_IFD, SLOT_MODE, v->vmi_mode},
	    {IF_OBJ_IFD, slots[0], v->vmi_value[0]}, {IF_OBJ_IFD, slots[1], v->vmi_value[1]}};
	if_info block = {buf, 0, IFINFO_EMPTY};
	uint32_t len = if_info_obj_index(buf != nullptr ? &block : nullptr, 3, e, 0);
	len += vpls_iff_get_tlvs(f, &block, len, nullptr, nullptr);
	if (buf == nullptr)
		return int(len);
	return block.state == IFINFO_TLVS ? IFINFO_TLVS : 0;
}

int
vpls_ether_iffinfo(int op, iff *f, uint8_t *buf)
{
	return family_info(ether_member, op, f, buf);
}

int
vpls_lt_iffinfo(int op, iff *f, uint8_t *buf)
{
	return family_info(lt_member, op, f, buf);
}

} // namespace kernel
