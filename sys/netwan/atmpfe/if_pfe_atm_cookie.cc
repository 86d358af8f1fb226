// VC indexes of ATM devices: a 16,384-index bitmap per PIC for the ports
// that share one VC space there (OC3, E3, T3, 2-wire SHDSL), per port for
// the others. An index goes back to the bitmap only after every peer has
// closed the VC that held it.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Hands out and takes back 16-bit VC indexes for ATM devices, from a bitmap database split into
// slots whose bitmaps are made on first use. if_pfe_atm_init_cookiedb must run before an index is
// asked for: it gives the device its own database, or joins it to the reference-counted one of its
// PIC, found by walking atm_mport_ifd_list. The get and set functions mark bits and
// atm_clear_vcifindex unmarks them. atm_delayed_clear_vcindex postpones the unmarking by queuing a
// record on the unit's ifstate, whose completion callback does the clear. if_pfe_atm_free_cookiedb
// undoes the init, and the last device out frees a shared database.
MALLOC_DECLARE(M_IFSTATE);

// Linked through aa_mport_next in each device's area, newest first. It holds only devices whose
// port type shares a database.
ifd *atm_mport_ifd_list;

namespace {

constexpr uint32_t SLOT_BYTES = ATM_COOKIE_SLOT_BITS / 8;

template <typename... A>
void
trace(const ifd *d, uint32_t bit, const char *fmt, A... args)
{
	if_pfe_atm_trace(d, bit, fmt, args...);
}

bool
same_pic(const ifd *a, const ifd *b)
{
	return a->ifd_fpc == b->ifd_fpc && a->ifd_picslot == b->ifd_picslot;
}

void
db_free(atm_cookiedb *db)
{
	// A slot that was never used has no bitmap, since the database is allocated zeroed.
	for (atm_cookie_slot &s : db->db_slot)
		if (s.cs_bits != nullptr)
			free(s.cs_bits, M_DEVBUF);
	free(db, M_DEVBUF);
}

// A slot's bitmap, made on first use; index 0 is never handed out.
int
slot_bits(atm_cookie_slot &s, uint32_t slot)
{
	if (s.cs_bits != nullptr)
		return 0;
	s.cs_bits = static_cast<uint8_t *>(malloc(SLOT_BYTES, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (s.cs_bits == nullptr)
		return ENOMEM;
	s.cs_full = 0;
	s.cs_used = 0;
	// Index 0 is bit 0 of slot 0. The reservation also counts as one use, so that cs_used reaches
	// ATM_COOKIE_SLOT_BITS when the bitmap is full; without it cs_full would never be set for this
	// slot.
	if (slot == 0) {
		s.cs_bits[0] = 0x01;
		s.cs_used = 1;
	}
	return 0;
}

bool
bit_set(const atm_cookie_slot &s, uint32_t p)
{
	return (s.cs_bits[p / 8] >> (p % 8) & 1) != 0;
}

// Marks bit p and keeps the use count and the full flag in step with it. The caller must have made
// the bitmap and found the bit clear, since a repeated take would count the index twice. For p =
// 13 it sets bit 5 of byte 1, a mask of 0x20.
void
take(const ifd *d, atm_cookie_slot &s, uint32_t slot, uint32_t p, const char *who)
{
	s.cs_bits[p / 8] |= uint8_t(1u << (p % 8));
	if (++s.cs_used >= ATM_COOKIE_SLOT_BITS) {
		s.cs_full = 1;
		trace(d, ATM_TR_VC, "%s:(%s) db[%u] list is full  no_alloc=%d\n", who, d->ifd_name,
		    slot, s.cs_used);
	}
}

atm_cookiedb *
db_of(const ifd *d)
{
	const atm_pfe_area *a = if_pfe_atm_area(d);
	return a != nullptr ? a->aa_cookiedb : nullptr;
}

} // namespace

bool
atm_port_shares_cookiedb(uint16_t porttype)
{
	return porttype == ATM_PT_OC3 || porttype == ATM_PT_E3 || porttype == ATM_PT_T3 ||
	    porttype == ATM_PT_SHDSL2;
}

// Finds a listed device with the same FPC and PIC slot as d and returns its shared record. No
// reference is taken here; the caller adds it. Null means that no neighbour was found or that a
// device's area or record was missing.
atm_mport *
if_pfe_atm_get_mport_cookiedb(ifd *d)
{
	trace(d, ATM_TR_VC, "atm_get_mport_cookiedb:(%s) ifd=%p atm_mport_ifd_list=%p\n",
	    d->ifd_name, static_cast<void *>(d), static_cast<void *>(atm_mport_ifd_list));
	for (ifd *o = atm_mport_ifd_list; o != nullptr;) {
		atm_pfe_area *a = if_pfe_atm_area(o);
		if (a == nullptr) {
			kern_log(LOG_ERR, "atm_get_mport_cookiedb:(%s) config is NULL\n", o->ifd_name);
			return nullptr;
		}
		if (same_pic(o, d)) {
			if (a->aa_mport == nullptr)
				kern_log(LOG_ERR, "atm_get_mport_cookiedb: atm_mport ptr (%s) is NULL",
				    o->ifd_name);
			else
				trace(d, ATM_TR_VC, "atm_get_mport_cookiedb:(%s) mport(%p) found\n",
				    d->ifd_name, static_cast<void *>(a->aa_mport));
			return a->aa_mport;
		}
		o = a->aa_mport_next;
	}
	trace(d, ATM_TR_VC, "atm_get_mport_cookiedb:(%s) mport NOT found\n", d->ifd_name);
	return nullptr;
}

// Call it once per device: it clears the link field, so a second call on a listed device would cut
// off the devices behind it. if_pfe_atm_free_cookiedb picks its branch from ifd_type as this does,
// so the type must not change in between. After a failure aa_cookiedb is null, which makes the
// free function return at once.
int
if_pfe_atm_init_cookiedb(ifd *d, atm_pfe_area *a)
{
	trace(d, ATM_TR_VC, "if_pfe_init_atm_cookiedb: %s\n", d->ifd_name);
	a->aa_cookiedb = nullptr;
	a->aa_mport = nullptr;
	a->aa_mport_next = nullptr;
	const uint16_t pt = d->ifd_type;
	if (atm_port_shares_cookiedb(pt)) {
		atm_mport *mp = if_pfe_atm_get_mport_cookiedb(d);
		if (mp != nullptr) {
			if (mp->mp_refcnt == 0)
				kern_log(LOG_CRIT,
				    "if_pfe_init_atm_cookiedb: cookie_cnt== 0 while cookie_ptr != NULL\n");
			mp->mp_refcnt++;
			trace(d, ATM_TR_VC,
			    "if_pfe_init_atm_cookiedb:(%s) COOKIEDB exists: db=%p mport=%p cnt=%d \n",
			    d->ifd_name, static_cast<void *>(mp->mp_db), static_cast<void *>(mp),
			    int(mp->mp_refcnt));
		} else {
			auto *db = static_cast<atm_cookiedb *>(
			    malloc(sizeof(atm_cookiedb), M_DEVBUF, M_NOWAIT | M_ZERO));
			mp = static_cast<atm_mport *>(
			    malloc(sizeof(atm_mport), M_DEVBUF, M_NOWAIT | M_ZERO));
			// Both blocks are needed, so the one that was obtained is given back. The area holds
			// no pointer to either yet.
			if (db == nullptr || mp == nullptr) {
				kern_log(LOG_CRIT, "if_pfe_init_atm_cookiedb: Out of memory\n");
				if (db != nullptr)
					free(db, M_DEVBUF);
				if (mp != nullptr)
					free(mp, M_DEVBUF);
				return ENOMEM;
			}
			mp->mp_db = db;
			mp->mp_refcnt = 1;
			trace(d, ATM_TR_VC,
			    "if_pfe_init_atm_cookiedb:(%s) NEW COOKIEDB db=%p mport=%p cnt=%d \n",
			    d->ifd_name, static_cast<void *>(db), static_cast<void *>(mp), 1);
		}
		// The area is filled in before the device becomes the list head, because the next port of
		// the PIC reaches the database through aa_mport of a listed device.
		a->aa_cookiedb = mp->mp_db;
		a->aa_mport = mp;
		a->aa_mport_next = atm_mport_ifd_list;
		atm_mport_ifd_list = d;
		return 0;
	}
	switch (pt) {
	case ATM_PT_OC12:
	case ATM_PT_OC48:
	case ATM_PT_ADSL:
	case ATM_PT_SHDSL4:
		a->aa_cookiedb = static_cast<atm_cookiedb *>(
		    malloc(sizeof(atm_cookiedb), M_DEVBUF, M_NOWAIT | M_ZERO));
		if (a->aa_cookiedb == nullptr) {
			kern_log(LOG_CRIT, "if_pfe_init_atm_cookiedb: Out of memory\n");
			return ENOMEM;
		}
		trace(d, ATM_TR_VC, "if_pfe_init_atm_cookiedb:(%s) OC12 cookiedb=%p\n", d->ifd_name,
		    static_cast<void *>(a->aa_cookiedb));
		return 0;
	default:
		kern_log(LOG_CRIT, "if_pfe_init_atm_cookiedb:(%s) Invalid port type(%d)\n",
		    d->ifd_name, int(pt));
		return EINVAL;
	}
}

int
if_pfe_atm_del_from_mport_list(ifd *d, atm_pfe_area *a)
{
	trace(d, ATM_TR_VC, "atm_del_mport_cookiedb: %s\n", d->ifd_name);
	if (atm_mport_ifd_list == nullptr) {
		kern_log(LOG_ERR, "atm_del_from_mport_list: atm_mport_ifd_list is empty\n");
		return -1;
	}
	// pp is the link that leads to the current device, so the head and a later entry are removed
	// by the same assignment. The match is on FPC, PIC slot and port, not on the pointer.
	for (ifd **pp = &atm_mport_ifd_list; *pp != nullptr;) {
		ifd *o = *pp;
		atm_pfe_area *oa = if_pfe_atm_area(o);
		if (oa == nullptr) {
			kern_log(LOG_ERR, "atm_del_from_mport_list:(%s) config is NULL\n", o->ifd_name);
			return -1;
		}
		if (same_pic(o, d) && o->ifd_port == d->ifd_port) {
			trace(d, ATM_TR_VC,
			    "atm_del_from_mport_list:(%s)mport ifd found: deleting ifd(%p) from "
			    "atm_mport_ifd_list(%p)\n",
			    d->ifd_name, static_cast<void *>(o), static_cast<void *>(atm_mport_ifd_list));
			*pp = oa->aa_mport_next;
			oa->aa_mport_next = nullptr;
			return 0;
		}
		pp = &oa->aa_mport_next;
	}
	kern_log(LOG_ERR,
	    "atm_del_from_mport_list: (%s) mport ifd (%p) NOT found in atm_mport_ifd_list(%p)\n",
	    d->ifd_name, static_cast<void *>(d), static_cast<void *>(atm_mport_ifd_list));
	(void)a;
	return -1;
}

void
if_pfe_atm_free_cookiedb(ifd *d)
{
	static const char fn[] = "if_pfe_atm_free_cookiedb";
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr || a->aa_cookiedb == nullptr)
		return;
	if (atm_port_shares_cookiedb(d->ifd_type)) {
		atm_mport *mp = a->aa_mport;
		if (mp == nullptr) {
			kern_log(LOG_ERR, "%s:(%s) OC3 atm_mport is NULL (cookiedb=%p mport=%p)\n", fn,
			    d->ifd_name, static_cast<void *>(a->aa_cookiedb), static_cast<void *>(mp));
		} else if (mp->mp_refcnt == 0) {
			kern_log(LOG_ERR, "%s:(%s) cookie_cnt is zero (cookiedb=%p mport=%p)\n", fn,
			    d->ifd_name, static_cast<void *>(a->aa_cookiedb), static_cast<void *>(mp));
		} else {
			// With two ports on a PIC, the first free takes mp_refcnt from 2 to 1 and keeps the
			// bitmaps; the second takes it to 0 and frees them with the record.
			mp->mp_refcnt--;
			(void)if_pfe_atm_del_from_mport_list(d, a);
			trace(d, ATM_TR_VC,
			    "%s:(%s) removed OC3 ifd(%p) from mport_list(mport=%p cookiedb=%p cnt=%d)\n",
			    fn, d->ifd_name, static_cast<void *>(d), static_cast<void *>(mp),
			    static_cast<void *>(mp->mp_db), int(mp->mp_refcnt));
			if (mp->mp_refcnt == 0) {
				trace(d, ATM_TR_VC, "%s:(%s) OC3 cookiedb(%p and atm_mport(%p) freed\n", fn,
				    d->ifd_name, static_cast<void *>(mp->mp_db), static_cast<void *>(mp));
				db_free(mp->mp_db);
				free(mp, M_DEVBUF);
			}
		}
		a->aa_mport = nullptr;
	} else {
		trace(d, ATM_TR_VC, "%s:(%s) OC12 cookiedb(%p) freed\n", fn, d->ifd_name,
		    static_cast<void *>(a->aa_cookiedb));
		db_free(a->aa_cookiedb);
	}
	a->aa_cookiedb = nullptr;
}

// Returns the lowest free index: the first slot not flagged full, in it the first byte other than
// 0xff, in that the lowest clear bit. If slot 0 begins with bytes 0xff, 0x07, p starts at 8 and
// stops at 11, so the index is 11. ENOENT means there is no database, EMFILE that the slots are
// all full.
int
atm_get_vcifindex(ifd *d, uint16_t *index)
{
	if (if_pfe_atm_area(d) == nullptr)
		return ENOENT;
	atm_cookiedb *db = db_of(d);
	if (db == nullptr)
		return ENOENT;
	uint32_t slot = 0;
	while (slot < ATM_COOKIE_SLOTS && db->db_slot[slot].cs_full != 0)
		slot++;
	if (slot == ATM_COOKIE_SLOTS) {
		kern_log(LOG_ERR, "atm_get_vcifindex:(%s) Out of cookie indices\n", d->ifd_name);
		return EMFILE;
	}
	atm_cookie_slot &s = db->db_slot[slot];
	uint32_t p = 0;
	if (s.cs_bits != nullptr) {
		uint32_t byte = 0;
		while (byte < SLOT_BYTES && s.cs_bits[byte] == 0xff)
			byte++;
		if (byte == SLOT_BYTES) {
			kern_log(LOG_CRIT,
			    "atm_get_vcifindex:(%s) list in slot[%u] is not full. But can't find empty "
			    "index\n",
			    d->ifd_name, slot);
			return EBADF;
		}
		p = byte * 8;
		// This stops within the byte, because a byte other than 0xff has a clear bit.
		while (s.cs_bits[byte] >> (p % 8) & 1)
			p++;
	} else {
		if (slot_bits(s, slot) != 0)
			return ENOMEM;
		// A fresh bitmap is empty apart from the reserved index 0, so no search is needed.
		p = slot == 0 ? 1 : 0;
	}
	take(d, s, slot, p, "atm_get_vcifindex");
	*index = uint16_t(slot * ATM_COOKIE_SLOT_BITS + p);
	return 0;
}

int
atm_get_new_session_id(ifd *d, uint16_t *id)
{
	return atm_get_vcifindex(d, id);
}

// Claims an index the caller already has instead of searching for one, making the slot's bitmap if
// needed. Index 0 and an index already taken give EBADF; one above ATM_VCINDEX_MAX gives ENOMEM.
int
atm_set_vcifindex(ifd *d, uint32_t index)
{
	if (index == 0)
		return EBADF;
	atm_cookiedb *db = db_of(d);
	if (db == nullptr)
		return ENOENT;
	if (index > ATM_VCINDEX_MAX)
		return ENOMEM;
	const uint32_t slot = index / ATM_COOKIE_SLOT_BITS, p = index % ATM_COOKIE_SLOT_BITS;
	atm_cookie_slot &s = db->db_slot[slot];
	if (int e = slot_bits(s, slot))
		return e;
	if (bit_set(s, p)) {
		kern_log(LOG_CRIT, "atm_set_vcifindex:(%s) list in slot[%u] hasbit %u already set\n",
		    d->ifd_name, slot, p);
		return EBADF;
	}
	take(d, s, slot, p, "atm_set_vcifindex");
	return 0;
}

int
atm_clear_vcifindex(ifd *d, uint32_t index)
{
	atm_cookiedb *db = db_of(d);
	const uint32_t slot = index / ATM_COOKIE_SLOT_BITS, p = index % ATM_COOKIE_SLOT_BITS;
	// The order of the tests matters: slot may lie beyond the array, so the range is checked
	// before db_slot[slot] is read.
	if (index == 0 || db == nullptr || index > ATM_VCINDEX_MAX ||
	    db->db_slot[slot].cs_bits == nullptr) {
		kern_log(LOG_ERR, "atm_clear_vcifindex:(%s) wrong vcindex (0x%x) \n", d->ifd_name,
		    index);
		return -1;
	}
	atm_cookie_slot &s = db->db_slot[slot];
	if (!bit_set(s, p)) {
		kern_log(LOG_ERR, "atm_clear_vcifindex:(%s) vcindx(%u) (ie indx %u in db[%u]) was not SET\n",
		    d->ifd_name, index, p, slot);
		return -1;
	}
	s.cs_bits[p / 8] &= uint8_t(~(1u << (p % 8)));
	s.cs_used--;
	// Dropping the flag is what brings the slot back into the search of atm_get_vcifindex, which
	// skips full slots.
	if (s.cs_full != 0) {
		s.cs_full = 0;
		trace(d, ATM_TR_VC, "atm_clear_vcifindex:(%s) db[%u] has available index no_alloc=%d\n",
		    d->ifd_name, slot, s.cs_used);
	}
	return 0;
}

// Completion callback of the record queued by atm_delayed_clear_vcindex. The record names its
// device by index, not by pointer, so if the lookup finds none the clear is skipped.
void
if_msg_ifl_atm_ioctl_alldone(rts_ifstate_substruct *node, int, int)
{
	auto *r = reinterpret_cast<atm_vcindex_clear *>(node);
	if (r->vc_op != 1)
		return;
	ifd *d = ifd_by_index(r->vc_devindex);
	if (d != nullptr)
		(void)atm_clear_vcifindex(d, r->vc_index);
}

// Without an ifstate on the unit there is nothing to hang a record on, so the index is cleared at
// once. On ENOMEM it stays taken and the caller gets the error.
int
atm_delayed_clear_vcindex(ifl *l, uint16_t index)
{
	ifd *d = l->ifl_ifd;
	if (l->ifl_ifstate == nullptr) {
		(void)atm_clear_vcifindex(d, index);
		return 0;
	}
	auto *r = static_cast<atm_vcindex_clear *>(
	    malloc(sizeof(atm_vcindex_clear), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOMEM;
	r->vc_head.rts_subs_op_done = if_msg_ifl_atm_ioctl_alldone;
	r->vc_head.subtype = ATM_SUBS_VCINDEX;
	// Nothing here frees r after the request; this flag leaves that to the ifstate code.
	r->vc_head.free_on_release = 1;
	r->vc_owner = l->ifl_ifstate;
	r->vc_devindex = d->ifd_index;
	r->vc_op = 1;
	r->vc_index = index;
	ifl_change(l, 128);
	rts_ifstate_substruct_request(l->ifl_ifstate, &r->vc_head, IFS_OP_ADD);
	return 0;
}

} // namespace kernel
