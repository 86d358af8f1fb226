// PIC type vectors: the common add, configuration and point change, the
// per-type variants, the choice of vector by card type, the peer binding
// and the TLV walk of a PIC information block.

#include "netpfe/pic/pic_vectors.h"

#include "ifjournal/ifs_pic_records.h"
#include "netpfe/if/pic_pfe_qpic.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "net/if_var.h"
#include "sys/kernel.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_DEVBUF);


namespace {

template <size_t N>
bool
is_one_of(uint16_t type, const uint16_t (&types)[N])
{
	for (uint16_t t : types)
		if (t == type)
			return true;
	return false;
}

// The first item of the kind, or null.
const pic_item *
item(const pic_req *m, uint32_t kind)
{
	for (uint32_t i = 0; m->items != nullptr && i < m->item_count; i++)
		if (m->items[i].kind == kind)
			return &m->items[i];
	return nullptr;
}

uint32_t
indexstr_size(uint16_t type)
{
	if (is_one_of(type, PIC_TYPES_MERROW))
		return PIC_INDEXSTR_SMALL;
	return type >= 689 && type <= 692 ? PIC_INDEXSTR_LARGE : 0;
}

void
release(pic *p)
{
	pic_pfe_layer *l = pic_pfe_of(p);
	free(l->pic_indexstr, M_DEVBUF);
	l->pic_indexstr = nullptr;
	(void)pic_dealloc(p);
}

// Sets or clears flag bit 0 by the first kind-2 item: whether one was there.
bool
apply_up_item(pic *p, const pic_req *m)
{
	const pic_item *up = item(m, PIC_ITEM_UP);
	if (up == nullptr)
		return false;
	if (up->value != 0)
		p->pic_flags |= PIC_FLAG_UP;
	else
		p->pic_flags &= uint16_t(~PIC_FLAG_UP);
	return true;
}

// An active card closes the card's peer connection when the card goes.
void
pfeman_close_pic_peer(pfe_peer *peer)
{
	if (peer == nullptr || peer->pfe_attach_state != 1 ||
	    peer->pfe_mgmt_state != PFE_STATE_ONLINE || peer->pic_delete == 0)
		return;
	kern_log(LOG_DEBUG, "%s: closing pfeman connection for %d, listener idx %d, pic_delete "
	    "%d\n", "pfeman_close_pic_peer", int(peer->pfe_index),
	    int(pfe_peer_listener_index(peer)), int(peer->pic_delete));
	peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
	pfe_peer_close(peer);
}

bool
merrow_device(uint16_t type)
{
	return type == 77 || type == 78 || type == 88 || type == 89;
}

constexpr uint16_t IFD_TYPE_PPPOE = 67;
constexpr uint8_t IFL_ENCAPS_PPPOE_SESSION = 63;

} // namespace

bool
pic_pfe_send_ifd_ipc_generic(const ifd *, pic_slots)
{
	return true;
}

bool
pic_pfe_send_ifl_ipc_generic(const ifl *, pic_slots)
{
	return true;
}

bool
pic_pfe_qpic_send_ifd_ipc_merrow(const ifd *d, pic_slots s)
{
	if (d == nullptr)
		return false;
	if (d->ifd_type == IFD_TYPE_PPPOE)
		return true;
	return merrow_device(d->ifd_type) && d->ifd_fpc == s.fpc && d->ifd_picslot == s.slot;
}

bool
pic_pfe_qpic_send_ifl_ipc_merrow(const ifl *l, pic_slots s)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || (!merrow_device(d->ifd_type) && d->ifd_type != IFD_TYPE_PPPOE))
		return false;
	pic_slots at{d->ifd_fpc, d->ifd_picslot};
	if (l->ifl_encaps == IFL_ENCAPS_PPPOE_SESSION &&
	    ifget_nic_pic_from_pppoe_ifl(l, &at.fpc, &at.slot) != 0) {
		kern_log(LOG_ERR, "%s: invalid pppoe ifl %s.%d.\n", "pic_pfe_qpic_send_ifl_ipc_merrow",
		    d->ifd_name, int(l->ifl_unit));
		return false;
	}
	return at.fpc == s.fpc && at.slot == s.slot;
}

const pic_vector pic_vector_generic = {"generic", pic_pfe_add_generic,
	pic_pfe_send_ifd_ipc_generic, pic_pfe_send_ifl_ipc_generic};
const pic_vector pic_vector_merrow = {"merrow", pic_pfe_qpic_add_merrow,
	pic_pfe_qpic_send_ifd_ipc_merrow, pic_pfe_qpic_send_ifl_ipc_merrow};
const pic_vector pic_vector_pelgar = {"pelgar", pic_pfe_qpic_add_pelgar,
	pic_pfe_qpic_send_ifd_ipc_pelgar, pic_pfe_qpic_send_ifl_ipc_pelgar};
const pic_vector pic_vector_calder = {"calder", pic_pfe_add_calder, pic_pfe_send_ifd_ipc_calder,
	pic_pfe_send_ifl_ipc_calder};
const pic_vector pic_vector_tesca = {"tesca", pic_pfe_add_tesca, nullptr, nullptr};
const pic_vector pic_vector_ovmk = {"ovmk", pic_pfe_add_ovmk, nullptr, nullptr};

const pic_vector *
pic_pfe_qpic_get_vectors(uint16_t type)
{
	if (type == PIC_TYPE_PELGAR)
		return &pic_vector_pelgar;
	return is_one_of(type, PIC_TYPES_MERROW) ? &pic_vector_merrow : nullptr;
}

const pic_vector *
pic_pfe_serv_get_vectors(uint16_t type)
{
	if (is_one_of(type, PIC_TYPES_CALDER))
		return &pic_vector_calder;
	if (is_one_of(type, PIC_TYPES_TESCA))
		return &pic_vector_tesca;
	return type == PIC_TYPE_OVMK ? &pic_vector_ovmk : nullptr;
}

const pic_vector *
pic_pfe_get_vectors(uint16_t type)
{
	if (const pic_vector *v = pic_pfe_qpic_get_vectors(type))
		return v;
	if (const pic_vector *v = pic_pfe_serv_get_vectors(type))
		return v;
	return &pic_vector_generic;
}

void
pic_pfe_attach(pic *p)
{
	if (pic_pfe_report_hook != nullptr)
		pic_pfe_report_hook(p, 1);
}

void
pic_pfe_change_report(pic *p)
{
	if (pic_pfe_report_hook != nullptr)
		pic_pfe_report_hook(p, 2);
}

void
pic_pfe_detach(pic *p)
{
	if (pic_pfe_report_hook != nullptr)
		pic_pfe_report_hook(p, 3);
	pfeman_close_pic_peer(pic_pfe_of(p)->pic_pfe_peer);
}

int
pic_pfe_add(const pic_req *m, pic **out)
{
	*out = nullptr;
	pic *p = pic_alloc(m->fpc, m->slot, sizeof(pic));
	if (p == nullptr)
		return ENOMEM;
	pic_pfe_layer *l = pic_pfe_of(p);
	*l = {};
	p->pic_type = m->type;
	p->pic_flags = PIC_FLAG_UP;
	p->pic_info = m->info;
	l->pic_config = pic_pfe_config_generic;
	l->pic_pointchange = pic_pointchange_generic;
	p->pic_mode = uint8_t(m->mode);
	if (uint32_t n = indexstr_size(m->type)) {
		l->pic_indexstr = static_cast<uint8_t *>(malloc(n, M_DEVBUF, M_NOWAIT | M_ZERO));
		if (l->pic_indexstr == nullptr) {
			(void)pic_dealloc(p);
			return ENOMEM;
		}
	}
	pic_pfe_attach(p);
	*out = p;
	return 0;
}

int
pic_pfe_add_generic(const pic_req *m)
{
	pic *p;
	return pic_pfe_add(m, &p);
}

int
pic_pfe_config_generic(int op, pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	if (op == 2) {
		if (!pfe_replicated())
			return EPERM;
		p->pic_flags = uint16_t((p->pic_flags & ~(PIC_FLAG_UP | PIC_FLAG_BIT1)) |
		    (m->flags & (PIC_FLAG_UP | PIC_FLAG_BIT1)));
		return 0;
	}
	if (op == 3) {
		if (p->pic_busy != 0)
			return ENOTEMPTY;
		pic_pfe_detach(p);
		pic_pfe_layer *l = pic_pfe_of(p);
		free(l->pic_indexstr, M_DEVBUF);
		l->pic_indexstr = nullptr;
		return pic_dealloc(p);
	}
	return 0;
}

int
pic_pointchange_generic(pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	if (apply_up_item(p, m))
		pic_pfe_change_report(p);
	return 0;
}

int
pic_pfe_pointchange_calder(pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	bool changed = apply_up_item(p, m);
	if (const pic_item *mode = item(m, PIC_ITEM_MODE)) {
		p->pic_mode = uint8_t(mode->value);
		changed = true;
	}
	if (changed)
		pic_pfe_change_report(p);
	return 0;
}

int
pic_pfe_pointchange_ovmk(pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	p->pic_flags &= uint16_t(~PIC_FLAG_OVMK);
	bool changed = false;
	if (item(m, PIC_ITEM_PRESENT) != nullptr) {
		p->pic_flags |= PIC_FLAG_OVMK;
		changed = true;
	}
	changed |= apply_up_item(p, m);
	if (changed)
		pic_pfe_change_report(p);
	return 0;
}

int
pic_pfe_qpic_add_merrow(const pic_req *m)
{
	auto *bitmap = static_cast<uint8_t *>(malloc(PIC_MERROW_BITMAP_BYTES, M_DEVBUF, M_NOWAIT));
	if (bitmap == nullptr)
		return ENOMEM;
	pic *p;
	if (int error = pic_pfe_add(m, &p)) {
		free(bitmap, M_DEVBUF);
		return error;
	}
	memset(bitmap, 0, PIC_MERROW_BITMAP_BYTES);
	bitmap[0] = bitmap[1] = bitmap[2] = 0xff;
	bitmap[3] = 0x01;
	pic_pfe_layer *l = pic_pfe_of(p);
	l->pic_qpic_data = bitmap;
	l->pic_config = pic_pfe_qpic_config_merrow;
	return 0;
}

int
pic_pfe_qpic_config_merrow(int op, pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	if (op != 2 && op != 3)
		return 0;
	if (op == 3) {
		if (p->pic_busy != 0)
			return ENOTEMPTY;
		pic_pfe_layer *l = pic_pfe_of(p);
		free(l->pic_qpic_data, M_DEVBUF);
		l->pic_qpic_data = nullptr;
	}
	(void)pic_pfe_config_generic(op, p, m);
	return 0;
}

int
pic_pfe_qpic_add_pelgar(const pic_req *m)
{
	pic *p;
	if (int error = pic_pfe_add(m, &p))
		return error;
	if (pic_pfe_qpic_chan_map_alloc(p) != 0) {
		pic_pfe_detach(p);
		release(p);
		return ENOMEM;
	}
	pic_pfe_of(p)->pic_config = pic_pfe_qpic_config_pelgar;
	return 0;
}

int
pic_pfe_qpic_config_pelgar(int op, pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	if (op == 3) {
		if (p->pic_busy != 0)
			return ENOTEMPTY;
		pic_pfe_qpic_chan_map_free(p);
	}
	return pic_pfe_config_generic(op, p, m);
}

int
pic_pfe_add_calder(const pic_req *m)
{
	pic *p;
	if (int error = pic_pfe_add(m, &p))
		return error;
	pic_pfe_of(p)->pic_pointchange = pic_pfe_pointchange_calder;
	return pic_pfe_pointchange_calder(p, m);
}

int
pic_pfe_add_ovmk(const pic_req *m)
{
	pic *p;
	if (int error = pic_pfe_add(m, &p))
		return error;
	pic_pfe_of(p)->pic_pointchange = pic_pfe_pointchange_ovmk;
	return pic_pfe_pointchange_ovmk(p, m);
}

int
pic_pfe_add_tesca(const pic_req *m)
{
	pic *p;
	if (int error = pic_pfe_add(m, &p))
		return error;
	const pic_item *cores = item(m, PIC_ITEM_CORES);
	if (m->mode != PIC_MODE_SDK || cores == nullptr)
		return 0;
	auto *c = static_cast<pic_tesca_cores *>(malloc(sizeof(pic_tesca_cores), M_DEVBUF,
	    M_NOWAIT));
	if (c == nullptr)
		return ENOMEM;	// the card stays, without its cores
	c->core[0] = uint8_t(cores->value);
	c->core[1] = uint8_t(cores->value >> 8);
	kern_log(LOG_DEBUG, "%s: setting sdk mode with cores (%d, %d)\n", "pic_pfe_add_tesca",
	    int(c->core[0]), int(c->core[1]));
	p->pic_serv_options = c;
	pic_pfe_of(p)->pic_config = pic_pfe_config_tesca;
	return 0;
}

int
pic_pfe_config_tesca(int op, pic *p, const pic_req *m)
{
	if (p == nullptr)
		return ENOENT;
	if (op == 3 && p->pic_busy == 0 && p->pic_serv_options != nullptr) {
		free(p->pic_serv_options, M_DEVBUF);
		p->pic_serv_options = nullptr;
	}
	return pic_pfe_config_generic(op, p, m);
}

const pic_tesca_cores *
pic_pfe_serv_get_options_tesca(uint32_t fpc, uint32_t slot)
{
	pic *p = pic_find(fpc, slot);
	return p != nullptr ? static_cast<const pic_tesca_cores *>(p->pic_serv_options) : nullptr;
}

uint16_t
pic_pfe_get_id(uint32_t fpc, uint32_t slot)
{
	pic *p = pic_find(fpc, slot);
	return p != nullptr ? p->pic_type : 0;
}

void
pic_pfe_peer_op(pfe_peer *peer, uint32_t pic_index, int attach)
{
	if (peer == nullptr)
		return;
	pic *p = pic_find(pic_index / PIC_PER_FPC, pic_index % PIC_PER_FPC);
	pfe_peer *bound = p != nullptr ? pic_pfe_of(p)->pic_pfe_peer : nullptr;
	if (p == nullptr || (bound != nullptr && bound != peer)) {
		// Listener indexes, never addresses: the line names the peers.
		kern_log(LOG_CRIT, "%s: Error, op %d peer idx %d, pic %s, pic bound to peer idx %d, "
		    "slot %d/%d\n", "pic_pfe_peer_op", attach, int(pfe_peer_listener_index(peer)),
		    p != nullptr ? "present" : "absent",
		    bound != nullptr ? int(pfe_peer_listener_index(bound)) : -1,
		    int(pic_index / PIC_PER_FPC), int(pic_index % PIC_PER_FPC));
		return;
	}
	pic_pfe_of(p)->pic_pfe_peer = attach != 0 ? peer : nullptr;
}

const uint8_t *
pic_pfe_tlv_getnext(const pic_tlv_hdr *h, const uint8_t **cursor, uint32_t *remaining)
{
	if (cursor == nullptr || *cursor == nullptr || *remaining < 4)
		return nullptr;
	const uint8_t *t = *cursor;
	uint16_t len;
	memcpy(&len, t + 2, 2);
	if (len <= 3 || len > *remaining) {
		kern_log(LOG_ERR, "%s: %s length TLV for PIC at fpc-slot %d, pic-slot %d (TLV length "
		    "%d, info length %d\n", "pic_pfe_tlv_getnext", len <= 3 ? "short" : "giant",
		    int(h->fpc), int(h->slot), int(len), int(*remaining));
		return nullptr;
	}
	uint32_t step = (uint32_t(len) + 3) & ~3u;
	*remaining = step >= *remaining ? 0 : *remaining - step;
	*cursor = *remaining != 0 ? t + step : nullptr;
	return t;
}

namespace {

// The peer life cycle and the PIC table tell this layer of their changes.
void
pic_vectors_init(void *)
{
	pic_pfe_peer_op_hook = pic_pfe_peer_op;
	pic_pfe_change = pic_pfe_change_report;
	pic_request_hook = pic_request;
}
SYSINIT(pic_vectors_init, SI_SUB_CONFIGURE, SI_ORDER_ANY, pic_vectors_init, nullptr);

} // namespace

} // namespace kernel
