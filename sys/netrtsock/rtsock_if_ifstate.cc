// The interface model in the ifstate queue: device, logical-interface,
// family and address records, the owners' attach, change and detach, the
// dependency rules that hold a record back until its parents reached a
// client, delete suppression by the parent's own delete, and the index
// release that waits until every client has seen the delete.

#include "netrtsock/rtsock_if_ifstate.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_famops.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// The unit of an ATM device that stands for all its paths.
constexpr uint32_t RTS_IFL_UNIT_ALLPATHS = 32767;

namespace {

// A plain cast from the common record to the typed one. It holds only while the common part, the
// member ifs, sits at the very start of R, and while R matches the type the record was created
// with; nothing here checks either.
template <class R>
R *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<R *>(record);
}

// May sleep until memory is there, so callers test no null. The zero fill matters: fields a detach
// leaves unset read as "none", for example a devindex of 0, which keeps the unit, family and
// address deletes from being sent.
template <class I>
I *
ident_alloc()
{
	return static_cast<I *>(malloc(sizeof(I), M_IFSTATE, M_WAITOK | M_ZERO));
}

// False until rts_if_ifstate_init has registered the type. The attach functions then do nothing,
// and rts_if_ifstate_publish can pick those objects up later.
bool
registered(int type)
{
	return rts_ifstate_type_methods(type) != nullptr;
}

// The owner pointer handed to the message methods is the socket's rtcb. The result can be null,
// either without an owner or when the socket has no queue client, so callers test it before they
// use the id.
rts_ifstate_client *
client_of(void *owner)
{
	return owner != nullptr ? static_cast<rtcb *>(owner)->rtcb_ifsclient : nullptr;
}

uint8_t
ifl_lrid(const ifl *l)
{
	return l != nullptr ? l->ifl_lrid : LR_ID_UNSPEC;
}

// Stamps the requester into the public part.
// The leading (plen + 7) / 8 bytes of an address, at most 20.
void
copy_addr(uint8_t *to, const uint8_t *from, uint32_t plen, uint32_t fromlen)
{
	// Bits round up to whole bytes: 24 gives 3, 25 gives 4, and anything over 160 gives 20. The
	// last byte is copied whole, including bits beyond the prefix. The cap by fromlen guards the
	// source only; the target must have room for the result.
	uint32_t n = plen > 160 ? 20 : (plen + 7) / 8;
	if (n > fromlen)
		n = fromlen;
	__builtin_memcpy(to, from, n);
}

// The full address length in bits: 32 for family 2, 128 for any other value, including the 0 that
// stands for an address without a family.
uint32_t
host_plen(int af)
{
	return af == 2 ? 32 : af == 28 ? 128 : 128;
}

} // namespace

void
rts_ifstate_flags_unset_interesting(rts_ifstate *record, rts_ifstate_client *client,
    uint32_t flags)
{
	// Record types that keep no per-flag masks give null here and have nothing to clear.
	rts_ifstate_chgflags *cf = rts_ifstate_chgflags_of(record);
	if (cf == nullptr || client == nullptr)
		return;
	// Each of the 32 change flags has its own mask of clients. Only this client's bit is dropped,
	// so the other clients still get the change. With flags 0x30 the loop touches masks[4] and
	// masks[5].
	for (int i = 0; i < 32; i++)
		if (flags & (1u << i))
			cf->masks[i] &= ~rts_ifs_bit(client);
}

// The family filter does not apply to user daemons, which see every family, nor when there is no
// client. For other clients iff_ignore decides. The delete path asks the same question, so a
// client is not told of the end of a family that was hidden from it.
bool
rts_iff_ignore(rts_ifstate_client *client, int af)
{
	return client != nullptr && client->rts_ifcl_type != IFSTATE_CLIENT_USER_DAEMON &&
	    iff_ignore(af);
}

// ----- devices

// The device's delete, from its identity.
static int
rts_ifdasyncdelmsg(rts_ifstate *record, rts_ifstate_ident *ident, rtcb *cb)
{
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_ifddelmput(record, &msg), msg, ident, cb);
}

// The alarm message of a device for one client: the current bits, and as
// changed those that differ from what this client was last told.
static mbuf *
rts_ifd_alarm_msg(ifd *d, const rts_ifd_alarm_state *al, uint32_t client_id, uint32_t *lenp)
{
	// The message must fit one buffer, because it is written through a single flat pointer below.
	// Too long a message and a failed allocation both return null, which the caller reports as
	// ENOBUFS.
	uint32_t len = rts_ifdalmlen(d);
	if (len > RTS_ONE_BUFFER)
		return nullptr;
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return nullptr;
	// The exclusive or picks the bits that differ: current 0b0110 against last 0b0010 gives
	// changed 0b0100. The encoder must write exactly the length computed above, since the buffer
	// was sized from it. The caller has to keep client_id below RTS_IFS_MAX_CLIENTS, as it indexes
	// last.
	if (rts_ifdalmput(RTM_CHANGE, 0, d, al->kind, al->current,
	    al->current ^ al->last[client_id], mtod<uint8_t *>(m)) != len)
		panic("rts_ifdalmput length mismatch");
	m_pkthdr(m).len = int32_t(len);
	*lenp = len;
	return m;
}

// One queued record can yield two messages for a client, the device message and the alarm message.
// The alarm is built and its space checked first, then the device message goes out, then the
// alarm. A return of -1 means there was nothing to tell, 0 that all was delivered, and other
// values are errors.
static int
rts_ifdasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	if (op == IFS_OP_DEL)
		return rts_ifdasyncdelmsg(record, ident, cb);
	ifd *d = rts_ifd_of(record);
	if (d == nullptr)
		return EINVAL;
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	rts_ifstate_client *c = client_of(owner);
	uint32_t flags = rts_ifstate_flags_get(record, c);
	// An add always carries the device. A change carries it only when some flag other than the
	// alarm flag is set, so a pure alarm change sends no device message.
	bool device = op == IFS_OP_ADD || (flags != 0 && flags != RTS_IFD_CHG_ALARM);
	// The alarm needs a client that asked for it in its interest mask and an alarm state that
	// exists. The id check keeps the index into the per-client last array in range.
	bool alarm = (flags & RTS_IFD_CHG_ALARM) && c != nullptr && rec->alarm != nullptr &&
	    c->id < RTS_IFS_MAX_CLIENTS && (c->interest & (1ull << IFS_TYPE_IFD_ALARM));
	if (!device && !alarm)
		return -1;	// nothing this client is told about
	mbuf *am = nullptr;
	if (alarm) {
		uint32_t alen = 0;
		am = rts_ifd_alarm_msg(d, rec->alarm, c->id, &alen);
		if (am == nullptr)
			return ENOBUFS;
		// Checked before the device message is delivered, so a socket without room for the alarm
		// fails while nothing has been sent yet.
		if (int error = rts_input_checkspace(cb, int(alen))) {
			m_freem(am);
			return error;
		}
	}
	if (device) {
		mbuf *msg = nullptr;
		// An add selects all six low item bits. A change selects only the flagged ones: 0x41
		// becomes 0x01.
		int error = rts_ifs_deliver(rts_ifdmput(op, 0, d,
		    op == IFS_OP_ADD ? 0x3f : flags & 0x3f, &msg), msg, ident, cb);
		if (error != 0) {
			// The alarm buffer still belongs to this function here. It is null when no alarm was
			// due, which m_freem accepts.
			m_freem(am);
			return error;
		}
	}
	if (am != nullptr) {
		if (int error = rts_inputifstate(am, ident, cb)) {
			m_freem(am);
			return error;
		}
		// Moved forward only after the delivery succeeded. On a failure the old value stays, so a
		// later attempt reports the same bits as changed.
		rec->alarm->last[c->id] = rec->alarm->current;
	}
	return 0;
}

// A device that hangs off a controller waits for the controller's record. A null result means that
// nothing holds this record back.
static rts_ifstate *
rts_ifd_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	ifd *d = rts_ifd_of(record);
	if (d == nullptr || d->ifd_controller == nullptr)
		return nullptr;
	return rts_ifstate_chk_if_interesting(client, d->ifd_controller->ifd_ifstate, 1);
}

// The controller's record as it was captured at detach. It has to come from the identity, since
// the device no longer serves as a source once it is deleted. Before the detach there is no
// identity and the answer is null.
static rts_ifstate *
rts_ifd_get_suppress(rts_ifstate_ident *ident)
{
	auto *rec = rec_of<rts_ifd_ifstate>(rts_ifstate_from_ident(ident));
	return rec->del != nullptr ? rec->del->ctlr : nullptr;
}

static void
rts_ifd_ifstate_free(rts_ifstate *record)
{
	// Runs last in the record's life. The alarm state may never have been allocated, and free
	// takes null.
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	free(rec->alarm, M_IFSTATE);
	// Only now may the indexes name another device or channel.
	if (rec->del != nullptr && rec->del->chan_root != 0 && rts_ifd_chan_owner != nullptr)
		rts_ifd_chan_owner->free(rec->del);
	// The identity is the only place that still knows the index, so the table entry is removed
	// before the identity is freed. Index 0 means the device had none.
	if (rec->del != nullptr && rec->del->index != 0)
		ift_remove(&ifdevtable, rec->del->index);
	free(rec->del, M_IFSTATE);
	free(rec, M_IFSTATE);
}

static int
rts_ifd_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	// A call without a buffer asks for the size only. The other info methods follow the same
	// convention.
	if (buf == nullptr)
		return sizeof(rts_ifd_info);
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	rts_ifd_info in = {};
	// A live device is read directly; after its detach the identity supplies the same fields. If
	// neither exists the caller gets a zeroed structure, not an error.
	if (ifd *d = rts_ifd_of(record)) {
		in.gen = d->ifd_gen;
		in.index = d->ifd_index;
		strlcpy(in.name, d->ifd_name, 60);
		in.snmp = d->ifd_snmp;
	} else if (rts_ifd_del_ident *id = rec->del) {
		in.gen = id->gen;
		in.index = id->index;
		strlcpy(in.name, id->name, 60);
		in.snmp = id->snmp;
	}
	// Built in a local and copied bytewise, so buf needs no particular alignment.
	__builtin_memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void
rts_ifd_retrospect(int, rts_ifstate *record, rts_ifstate_ident *, rts_ifstate_client *client)
{
	// Clears the flags with bits 4 and 5 for this client only.
	rts_ifstate_flags_unset_interesting(record, client, 0x30);
}

static void *
rts_ifd_get_handle(rts_ifstate *record, int which)
{
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	switch (which) {
	case IFS_HANDLE_CHGFLAGS: return &rec->chg;
	case IFS_HANDLE_SUBSTRUCT: return &rec->subs;
	case IFS_HANDLE_ACKMASK: return &rec->ackmask;
	}
	return nullptr;
}

// Writes nothing when the record has neither a device nor an identity, so buf then keeps its
// former content.
static void
rts_ifd_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	if (ifd *d = rts_ifd_of(record))
		snprintf(buf, size_t(size), "%s  IFD: idx %d name %s slot %d snmpid %d\n", tag,
		    int(d->ifd_index), d->ifd_name, int(d->ifd_fpc), int(d->ifd_snmp));
	else if (rts_ifd_del_ident *id = rec->del)
		snprintf(buf, size_t(size), "%s  IFD: idx %d name %s slot %d snmpid %d\n", tag,
		    int(id->index), id->name, int(id->fpc), int(id->snmp));
}

// The kind tells the filter what the returned pointer is: 0 for a device, 1 for a unit, 2 for a
// family and 3 for an address. It is set even when the owner is gone and the pointer is null, so
// the pointer must be tested as well.
static void *
rts_ifd_filter_object(rts_ifstate *record, int *kind)
{
	*kind = 0;
	return rts_ifd_of(record);
}

// The entries are positional and must stay in the order of the members of rts_ifstate_methods. The
// same goes for the other three tables; families and addresses leave the retrospect slot null.
const rts_ifstate_methods rts_ifd_methods = {rts_ifdasyncmsg, rts_ifd_get_parent,
    rts_ifd_get_suppress, rts_ifd_ifstate_free, rts_ifd_ifstate_info, rts_ifd_retrospect,
    rts_ifd_get_handle, rts_ifd_log, rts_ifd_filter_object};

// Calling it again for a device that has a record does nothing, which lets the publish walk visit
// every device. The address of ifd_ifstate is handed to the queue, and that field is the link the
// other functions here use from device to record.
void
rts_ifd_ifstate_attach(ifd *d)
{
	if (d->ifd_ifstate != nullptr || !registered(IFS_TYPE_IFD))
		return;
	auto *rec = rts_ifstate_alloc<rts_ifd_ifstate>();
	rec->mstate = 255;
	rec->mbyte = 7;
	rts_ifstate_new(&rec->ifs, IFS_TYPE_IFD, &d->ifd_ifstate, nullptr,
	    (d->ifd_kflags & IFDKF_PRIVATE) ? RTS_IFS_FLAG_PRIVATE : 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
rts_ifd_ifstate_change(ifd *d, uint32_t flags, const rts_ifd_alarm *alarm)
{
	rts_ifstate *record = d->ifd_ifstate;
	if (record == nullptr)
		return;
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	// An exact comparison: alarm and peer changes take their own path only when they come alone.
	// Combined with other flags they go through the general branch.
	if (flags == RTS_IFD_CHG_ALARM) {
		if (rec->alarm == nullptr)
			rec->alarm = static_cast<rts_ifd_alarm_state *>(malloc(
			    sizeof(rts_ifd_alarm_state), M_IFSTATE, M_WAITOK | M_ZERO));
		// Every client is told all current bits as changed again.
		memset(rec->alarm, 0, sizeof(*rec->alarm));
		// Without an alarm argument the state stays zeroed, so kind and current bits both read 0.
		if (alarm != nullptr) {
			rec->alarm->kind = alarm->kind;
			rec->alarm->current = alarm->bits;
		}
		rts_ifstate_selective_chg(record, nullptr, RTS_IFS_CL_SOCKETS | RTS_IFS_CL_BACKUP,
		    flags, IFS_TYPE_IFD_ALARM);
	} else if (flags == RTS_IFD_CHG_PEERS) {
		// Peer changes go only to backup and PFE clients, not to sockets.
		rts_ifstate_selective_chg(record, nullptr, RTS_IFS_CL_BACKUP | RTS_IFS_CL_PFE, flags,
		    IFS_TYPE_IFD);
	} else {
		// Flags from bit 6 up are folded into the single bit 0x40, while the low six keep their
		// meaning: 0x105 becomes 0x45. This keeps the number of distinct change flags small.
		if (flags >= 64)
			flags = (flags & 0x3f) | 0x40;
		rts_ifstate_chg(record, nullptr, flags);
	}
	rts_ifstate_stamp_sender(record);
}

// Copies into the identity what the delete message, the log line, the suppression check and the
// final free need, because the device itself can no longer be asked afterwards.
void
rts_ifd_ifstate_detach(ifd *d)
{
	rts_ifstate *record = d->ifd_ifstate;
	if (record == nullptr)
		return;
	auto *rec = rec_of<rts_ifd_ifstate>(record);
	auto *id = ident_alloc<rts_ifd_del_ident>();
	id->gen = d->ifd_gen;
	id->index = d->ifd_index;
	id->fpc = d->ifd_fpc;
	id->pic = d->ifd_picslot;
	strlcpy(id->name, d->ifd_name, sizeof id->name);
	id->snmp = d->ifd_snmp;
	id->ctlr = d->ifd_controller != nullptr ? d->ifd_controller->ifd_ifstate : nullptr;
	// The hook gets the identity before it is published. A nonzero chan_root in it makes
	// rts_ifd_ifstate_free call the hook again once the record goes.
	if (rts_ifd_chan_owner != nullptr)
		rts_ifd_chan_owner->detach(d, id);
	// The identity must be in place before the delete is queued, since the delete path reads
	// everything from it.
	rec->del = id;
	rts_ifstate_delete_stamped(record);
}

// ----- logical interfaces

// The unit's delete, only for units of an indexed device in the socket's
// logical router. Out of buffers the client reads it again later.
static int
rts_iflasyncdelmsg(rts_ifstate *record, rts_ifstate_ident *ident, rtcb *cb)
{
	// A devindex of 0 covers both a unit without a device and a device without an index. Neither
	// is reported, just as the add and change path skips them.
	rts_ifl_del_ident *id = rec_of<rts_ifl_ifstate>(record)->del;
	if (id == nullptr || id->devindex == 0 || !lr_rtcb_match(cb, id->lrid))
		return -1;
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_ifldelmput(record, &msg), msg, ident, cb);
}

static int
rts_iflasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	auto *rec = rec_of<rts_ifl_ifstate>(record);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL)
		return rts_iflasyncdelmsg(record, ident, cb);
	ifl *l = rts_ifl_of(record);
	if (l == nullptr)
		return EINVAL;
	if (l->ifl_ifd == nullptr || l->ifl_ifd->ifd_index == 0)
		return -1;
	// Stays -1 when the unit is in another logical router. The function still goes on to the
	// change word below, so such a client does not keep the word from being cleared.
	int result = -1;
	if (lr_rtcb_match(cb, l->ifl_lrid))
		result = rts_ifs_deliver(rts_iflmput(op, 0, l, rec->chgword, &msg), msg, ident, cb);
	rts_ifstate_client *c = client_of(owner);
	// The change word is one per record and shared by all clients, so it cannot be cleared after
	// each delivery. It is reset only on a change, and only when rts_ifstate_ops_overall returns
	// zero for the change operation.
	if (op == IFS_OP_CHG && c != nullptr &&
	    !rts_ifstate_ops_overall(record, IFS_OP_CHG, int(c->id), ifstate_all_clients_mask))
		rec->chgword = 0;
	return result;
}

static rts_ifstate *
rts_ifl_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	ifl *l = rts_ifl_of(record);
	if (l == nullptr || l->ifl_ifd == nullptr)
		return nullptr;
	ifd *d = l->ifl_ifd;
	// The device comes first and the other dependencies are looked at only when it no longer holds
	// the unit back. One parent is returned per call; the rest are found when the question is
	// asked again.
	if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, d->ifd_ifstate, 0))
		return p;
	// On an ATM device with paths, the paths of the unit's circuits.
	if (d->ifd_type == IFD_TYPE_ATM && d->ifd_vp_capable && l->ifl_unit != RTS_IFL_UNIT_ALLPATHS)
		for (ifvc *vc = ifvc_findnext(l, nullptr); vc != nullptr; vc = ifvc_findnext(l, vc))
			if (ifvp *vp = atmvp_find(d, ifvc_vpi(vc->ifvc_vcdlci)))
				if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client,
				    vp->ifvp_ifstate, 1))
					return p;
	// A unit bound to services channels comes after the control units.
	if ((l->ifl_alias != 0 || l->ifl_ochannel != 0) && rts_ifl_services_depend != nullptr)
		return rts_ifl_services_depend(client);
	return nullptr;
}

static rts_ifstate *
rts_ifl_get_suppress(rts_ifstate_ident *ident)
{
	auto *rec = rec_of<rts_ifl_ifstate>(rts_ifstate_from_ident(ident));
	return rec->del != nullptr ? rec->del->dev : nullptr;
}

static void
rts_ifl_ifstate_free(rts_ifstate *record)
{
	auto *rec = rec_of<rts_ifl_ifstate>(record);
	// A record freed before any detach has no identity, and then there are no indexes to give
	// back.
	if (rts_ifl_del_ident *id = rec->del) {
		// Every client has seen the unit go: its tunnel indexes may
		// name another unit now.
		if (id->tunnel_mark)
			if_tunnel_cookie_remove(&id->tunnel);
		// Only now may the index name another logical interface. The
		// model keeps no alias indexes in the table.
		if (id->index != 0 && iftable[0] != nullptr)
			itable32_remove(iftable[0], id->index);
		// A services unit's channel outlived the unit so that the
		// engines could be told of it: it goes back now.
		if (ifl_release_services_hook != nullptr)
			ifl_release_services_hook(id->index, id->subunit, id->alias, id->encaps);
		// The link-layer address is a separate allocation owned by the identity, so it is freed
		// first. It is null when the device had no address.
		free(id->lladdr, M_IFSTATE);
		free(id, M_IFSTATE);
	}
	free(rec, M_IFSTATE);
}

static int
rts_ifl_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf == nullptr)
		return sizeof(rts_ifl_info);
	auto *rec = rec_of<rts_ifl_ifstate>(record);
	rts_ifl_info in = {};
	// The change word is reported for a live unit only; for a deleted one it stays 0.
	if (ifl *l = rts_ifl_of(record)) {
		in.chgflags = rec->chgword;
		in.gen = l->ifl_gen;
		in.index = l->ifl_index;
		in.devindex = l->ifl_ifd ? l->ifl_ifd->ifd_index : 0;
		in.subunit = l->ifl_unit;
		if (l->ifl_ifd)
			strlcpy(in.devname, l->ifl_ifd->ifd_name, sizeof in.devname);
	} else if (rts_ifl_del_ident *id = rec->del) {
		in.gen = id->gen;
		in.index = id->index;
		in.devindex = id->devindex;
		in.subunit = id->subunit;
		strlcpy(in.devname, id->devname, sizeof in.devname);
	}
	__builtin_memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void
rts_ifl_retrospect(int op, rts_ifstate *record, rts_ifstate_ident *, rts_ifstate_client *)
{
	// Before an add the word is set back to its initial value, replacing whatever changes had
	// gathered since.
	if (op == IFS_OP_ADD)
		rec_of<rts_ifl_ifstate>(record)->chgword = RTS_IFL_CHG_INITIAL;
}

static void *
rts_ifl_get_handle(rts_ifstate *record, int which)
{
	auto *rec = rec_of<rts_ifl_ifstate>(record);
	switch (which) {
	case IFS_HANDLE_SUBSTRUCT: return &rec->subs;
	case IFS_HANDLE_ACKMASK: return &rec->ackmask;
	}
	return nullptr;
}

static void
rts_ifl_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	// Left uninitialized on purpose of the call below, which fills the whole structure in every
	// case, with zeros if the unit has neither owner nor identity.
	rts_ifl_info in;
	(void)rts_ifl_ifstate_info(record, nullptr, &in);
	snprintf(buf, size_t(size), "%s  IFL: idx %u devindex %d subunit %d name %s\n", tag,
	    in.index, int(in.devindex), int(in.subunit), in.devname);
}

static void *
rts_ifl_filter_object(rts_ifstate *record, int *kind)
{
	*kind = 1;
	return rts_ifl_of(record);
}

const rts_ifstate_methods rts_ifl_methods = {rts_iflasyncmsg, rts_ifl_get_parent,
    rts_ifl_get_suppress, rts_ifl_ifstate_free, rts_ifl_ifstate_info, rts_ifl_retrospect,
    rts_ifl_get_handle, rts_ifl_log, rts_ifl_filter_object};

void
rts_ifl_ifstate_attach(ifl *l)
{
	if (l->ifl_ifstate != nullptr || !registered(IFS_TYPE_IFL))
		return;
	auto *rec = rts_ifstate_alloc<rts_ifl_ifstate>();
	rec->chgword = RTS_IFL_CHG_INITIAL;
	rts_ifstate_new(&rec->ifs, IFS_TYPE_IFL, &l->ifl_ifstate, nullptr,
	    (l->ifl_kflags & IFLKF_PRIVATE) ? RTS_IFS_FLAG_PRIVATE : 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
rts_ifl_ifstate_change(ifl *l, uint32_t flags)
{
	rts_ifstate *record = l->ifl_ifstate;
	if (record == nullptr)
		return;
	// Peer changes are queued for the listed client classes but not added to the change word, so
	// they do not widen the items of a later message. Other flags add up: a 0x1 followed by 0x4
	// before the word is cleared leaves 0x5.
	if (flags == RTS_IFL_CHG_PEERS) {
		rts_ifstate_selective_chg(record, nullptr, RTS_IFS_CL_SOCKETS | RTS_IFS_CL_BACKUP |
		    RTS_IFS_CL_PFE, flags, IFS_TYPE_IFL);
	} else {
		rts_ifstate_chg(record, nullptr, flags);
		rec_of<rts_ifl_ifstate>(record)->chgword |= flags;
	}
	rts_ifstate_stamp_sender(record);
}

void
rts_ifl_ifstate_detach(ifl *l)
{
	rts_ifstate *record = l->ifl_ifstate;
	if (record == nullptr)
		return;
	auto *rec = rec_of<rts_ifl_ifstate>(record);
	auto *id = ident_alloc<rts_ifl_del_ident>();
	ifd *d = l->ifl_ifd;
	id->gen = l->ifl_gen;
	id->index = l->ifl_index;
	id->alias = l->ifl_alias;
	id->subunit = l->ifl_unit;
	id->lrid = l->ifl_lrid;
	id->reqword = l->ifl_reqword;
	id->encaps = l->ifl_encaps;
	id->localch = l->ifl_localch;
	// The cookies are saved together with a mark, because the free routine runs when the unit is
	// gone and must know whether there are tunnel indexes to release.
	if (if_tunnel_ptr_from_ifl_ptr(l) != nullptr) {
		id->tunnel_mark = 1;
		if_tunnel_cookies(l, &id->tunnel);
	}
	// Without a device the fields below stay zero, and a devindex of 0 means that no delete
	// message is sent.
	if (d != nullptr) {
		id->devindex = d->ifd_index;
		id->fpc = d->ifd_fpc;
		id->pic = d->ifd_picslot;
		strlcpy(id->devname, d->ifd_name, sizeof id->devname);
		id->dev = d->ifd_ifstate;
		// The first byte is the length and counts itself: a value of 8 copies bytes 0 to 7. An
		// address of length 0 is treated as absent and leaves lladdr null.
		if (auto *ll = static_cast<const uint8_t *>(d->ifd_lladdr); ll && ll[0]) {
			id->lladdr = static_cast<uint8_t *>(malloc(ll[0], M_IFSTATE, M_WAITOK));
			__builtin_memcpy(id->lladdr, ll, ll[0]);
		}
	}
	rec->del = id;
	rts_ifstate_delete_stamped(record);
}

// ----- families

// The family's delete, unless the family is hidden from this client or
// its device had no index.
static int
rts_iffasyncdelmsg(rts_ifstate *record, rts_ifstate_ident *ident, rtcb *cb,
    rts_ifstate_client *c)
{
	// The caller has already made sure that the identity exists.
	rts_iff_del_ident *id = rec_of<rts_iff_ifstate>(record)->del;
	if (rts_iff_ignore(c, id->af) || id->devindex == 0)
		return -1;
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_iffdelmput(record, &msg), msg, ident, cb);
}

static int
rts_iffasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	rts_ifstate_client *c = client_of(owner);
	auto *rec = rec_of<rts_iff_ifstate>(record);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL) {
		rts_iff_del_ident *id = rec->del;
		if (id == nullptr || !lr_rtcb_match(cb, id->lrid))
			return -1;
		return rts_iffasyncdelmsg(record, ident, cb, c);
	}
	iff *f = rts_iff_of(record);
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	ifl *l = f->iff_ifl;
	// Families on the local device are not reported, nor those of another logical router or those
	// filtered out for this client.
	if (rts_iff_ignore(c, f->iff_af) || l->ifl_ifd == &ifd_local ||
	    !lr_rtcb_match(cb, l->ifl_lrid))
		return -1;
	// The item selection 1 is RTS_IFF_ITEM_PEER, used for adds and changes alike, so a change
	// resends the same parts as an add. The sequence number is 0 because no request is being
	// answered.
	return rts_ifs_deliver(rts_iffmput(op, 0, f, 1, 0, &msg), msg, ident, cb);
}

// A family depends on its device, its unit and its route table, asked in this order. The first one
// that still holds it back is returned, and null means it may go out.
static rts_ifstate *
rts_iff_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	iff *f = rts_iff_of(record);
	if (f == nullptr || f->iff_ifl == nullptr)
		return nullptr;
	ifl *l = f->iff_ifl;
	if (l->ifl_ifd != nullptr)
		if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, l->ifl_ifd->ifd_ifstate, 0))
			return p;
	if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, l->ifl_ifstate, 0))
		return p;
	if (rtb *t = rt_table_find(f->iff_af, f->iff_rtbindex))
		if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, t->rtb_ifstate, 1))
			return p;
	return nullptr;
}

static rts_ifstate *
rts_iff_get_suppress(rts_ifstate_ident *ident)
{
	auto *rec = rec_of<rts_iff_ifstate>(rts_ifstate_from_ident(ident));
	return rec->del != nullptr ? rec->del->ifl : nullptr;
}

static void
rts_iff_ifstate_free(rts_ifstate *record)
{
	auto *rec = rec_of<rts_iff_ifstate>(record);
	free(rec->del, M_IFSTATE);
	free(rec, M_IFSTATE);
}

static int
rts_iff_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf == nullptr)
		return sizeof(rts_iff_info);
	auto *rec = rec_of<rts_iff_ifstate>(record);
	rts_iff_info in = {};
	if (iff *f = rts_iff_of(record)) {
		ifl *l = f->iff_ifl;
		in.gen = f->iff_gen;
		in.iflindex = l ? l->ifl_index : 0;
		in.devindex = l && l->ifl_ifd ? l->ifl_ifd->ifd_index : 0;
		in.subunit = l ? l->ifl_unit : 0;
		// The info structure has 16 bits for the flags, so higher ones are lost: 0x12345 is
		// reported as 0x2345. The identity saved at detach is narrowed in the same way.
		in.flags = uint16_t(f->iff_flags);
		in.rtbindex = f->iff_rtbindex;
		in.af = f->iff_af;
	} else if (rts_iff_del_ident *id = rec->del) {
		in.gen = id->gen;
		in.iflindex = id->iflindex;
		in.devindex = id->devindex;
		in.subunit = id->subunit;
		in.flags = id->flags;
		in.rtbindex = id->rtbindex;
		in.af = id->af;
	}
	__builtin_memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void *
rts_iff_get_handle(rts_ifstate *record, int which)
{
	auto *rec = rec_of<rts_iff_ifstate>(record);
	switch (which) {
	case IFS_HANDLE_SUBSTRUCT: return &rec->subs;
	case IFS_HANDLE_ACKMASK: return &rec->ackmask;
	}
	return nullptr;
}

static void
rts_iff_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_iff_info in;
	(void)rts_iff_ifstate_info(record, nullptr, &in);
	iff *f = rts_iff_of(record);
	// Takes the full flags from a live family, since the info structure holds only the low 16
	// bits. The MTU is not in that structure at all and comes from the family or the identity.
	unsigned long long flags = f != nullptr ? f->iff_flags : in.flags;
	rts_iff_del_ident *id = rec_of<rts_iff_ifstate>(record)->del;
	uint32_t mtu = f != nullptr ? f->iff_mtu : id != nullptr ? id->mtu : 0;
	snprintf(buf, size_t(size), "%s  IFF: idx %u devidx %d sub %d af %d mtu %d flags 0x%llx\n",
	    tag, in.iflindex, int(in.devindex), int(in.subunit), int(in.af), int(mtu), flags);
}

static void *
rts_iff_filter_object(rts_ifstate *record, int *kind)
{
	*kind = 2;
	return rts_iff_of(record);
}

const rts_ifstate_methods rts_iff_methods = {rts_iffasyncmsg, rts_iff_get_parent,
    rts_iff_get_suppress, rts_iff_ifstate_free, rts_iff_ifstate_info, nullptr,
    rts_iff_get_handle, rts_iff_log, rts_iff_filter_object};

void
rts_iff_ifstate_attach(iff *f)
{
	if (f->iff_ifstate != nullptr || !registered(IFS_TYPE_IFF))
		return;
	auto *rec = rts_ifstate_alloc<rts_iff_ifstate>();
	// The private mark is taken from the unit, and only at attach time.
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rts_ifstate_new(&rec->ifs, IFS_TYPE_IFF, &f->iff_ifstate, nullptr,
	    priv ? RTS_IFS_FLAG_PRIVATE : 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
rts_iff_ifstate_change(iff *f)
{
	rts_ifstate_change_stamped(f->iff_ifstate);
}

void
rts_iff_ifstate_detach(iff *f)
{
	rts_ifstate *record = f->iff_ifstate;
	if (record == nullptr)
		return;
	auto *rec = rec_of<rts_iff_ifstate>(record);
	auto *id = ident_alloc<rts_iff_del_ident>();
	ifl *l = f->iff_ifl;
	id->gen = f->iff_gen;
	id->mtu = f->iff_mtu;
	id->flags = uint16_t(f->iff_flags);
	id->rtbindex = f->iff_rtbindex;
	id->af = f->iff_af;
	// Without a unit the logical router is LR_ID_UNSPEC, and the device index stays 0, so the
	// delete is not sent.
	id->lrid = ifl_lrid(l);
	if (l != nullptr) {
		id->iflindex = l->ifl_index;
		id->subunit = l->ifl_unit;
		id->ifl = l->ifl_ifstate;
		if (ifd *d = l->ifl_ifd) {
			id->devindex = d->ifd_index;
			id->fpc = d->ifd_fpc;
			id->pic = d->ifd_picslot;
		}
	}
	rec->del = id;
	rts_ifstate_delete_stamped(record);
}

// ----- addresses

static int
rts_ifaasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	auto *rec = rec_of<rts_ifa_ifstate>(record);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL) {
		// The identity is tested first, as the address itself can no longer be consulted for the
		// device index and the logical router.
		rts_ifa_del_ident *id = rec->del;
		if (id == nullptr || id->devindex == 0 || !lr_rtcb_match(cb, id->lrid))
			return -1;
		return rts_ifs_deliver(rts_ifadelmput(record, &msg), msg, ident, cb);
	}
	ifa *a = rts_ifa_of(record);
	if (a == nullptr || a->ifa_iff == nullptr || a->ifa_iff->iff_ifl == nullptr)
		return EINVAL;
	ifl *l = a->ifa_iff->iff_ifl;
	if (l->ifl_ifd == &ifd_local || !lr_rtcb_match(cb, l->ifl_lrid))
		return -1;
	return rts_ifs_deliver(rts_ifamput(op, 0, a, 0, &msg), msg, ident, cb);
}

// An address waits for its family and then for its unit. The device and the route table are not
// asked here, as the family's own record already depends on them.
static rts_ifstate *
rts_ifa_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	ifa *a = rts_ifa_of(record);
	if (a == nullptr || a->ifa_iff == nullptr)
		return nullptr;
	if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, a->ifa_iff->iff_ifstate, 0))
		return p;
	if (a->ifa_iff->iff_ifl != nullptr)
		return rts_ifstate_chk_if_interesting(client, a->ifa_iff->iff_ifl->ifl_ifstate, 0);
	return nullptr;
}

static rts_ifstate *
rts_ifa_get_suppress(rts_ifstate_ident *ident)
{
	auto *rec = rec_of<rts_ifa_ifstate>(rts_ifstate_from_ident(ident));
	return rec->del != nullptr ? rec->del->iff : nullptr;
}

static void
rts_ifa_ifstate_free(rts_ifstate *record)
{
	auto *rec = rec_of<rts_ifa_ifstate>(record);
	free(rec->del, M_IFSTATE);
	free(rec, M_IFSTATE);
}

static int
rts_ifa_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf == nullptr)
		return sizeof(rts_ifa_info);
	auto *rec = rec_of<rts_ifa_ifstate>(record);
	rts_ifa_info in = {};
	if (ifa *a = rts_ifa_of(record)) {
		iff *f = a->ifa_iff;
		ifl *l = f ? f->iff_ifl : nullptr;
		in.gen = a->ifa_gen;
		in.iflindex = l ? l->ifl_index : 0;
		in.devindex = l && l->ifl_ifd ? l->ifl_ifd->ifd_index : 0;
		in.subunit = l ? l->ifl_unit : 0;
		in.flags = a->ifa_flags;
		in.af = f ? f->iff_af : 0;
		// Needs the family set just above, because the host length follows from it. The return
		// value is the prefix length, and the bytes go straight into the structure.
		in.local_plen = iff_ifa_local(a, uint16_t(host_plen(in.af)), in.local);
		in.dest_plen = a->ifa_plen;
		// Copies only the bytes the prefix covers: a length of 24 fills 3 bytes, and the rest
		// stays zero from the initialization.
		copy_addr(in.dest, a->ifa_dest, in.dest_plen, sizeof a->ifa_dest);
	} else if (rts_ifa_del_ident *id = rec->del) {
		in.gen = id->gen;
		in.iflindex = id->iflindex;
		in.devindex = id->devindex;
		in.subunit = id->subunit;
		in.flags = id->flags;
		in.af = id->af;
		in.local_plen = id->local_plen;
		in.dest_plen = id->dest_plen;
		copy_addr(in.local, id->local, id->local_plen, sizeof id->local);
		copy_addr(in.dest, id->dest, id->dest_plen, sizeof id->dest);
	}
	__builtin_memcpy(buf, &in, sizeof in);
	return sizeof in;
}

// Addresses offer only the acknowledgement mask; every other handle, the substructure included, is
// null.
static void *
rts_ifa_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_ACKMASK ? &rec_of<rts_ifa_ifstate>(record)->ackmask : nullptr;
}

static void
rts_ifa_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_ifa_info in;
	(void)rts_ifa_ifstate_info(record, nullptr, &in);
	auto *rec = rec_of<rts_ifa_ifstate>(record);
	// Four bytes, exactly what be32_get reads. The broadcast address is taken only from the
	// identity, so a live address prints zeros for it.
	uint8_t zero[4] = {};
	const uint8_t *bcast = rec->del ? rec->del->bcast : zero;
	int bplen = rec->del ? rec->del->bcast_plen : 0;
	snprintf(buf, size_t(size),
	    "%s  IFA: %u dev %d su %d af %d flg 0x%x L:%8x/%2d D:%8x/%2d B:%8x/%2d\n", tag,
	    in.iflindex, int(in.devindex), int(in.subunit), int(in.af), unsigned(in.flags),
	    be32_get(in.local), int(in.local_plen), be32_get(in.dest), int(in.dest_plen),
	    be32_get(bcast), bplen);
}

static void *
rts_ifa_filter_object(rts_ifstate *record, int *kind)
{
	*kind = 3;
	return rts_ifa_of(record);
}

const rts_ifstate_methods rts_ifa_methods = {rts_ifaasyncmsg, rts_ifa_get_parent,
    rts_ifa_get_suppress, rts_ifa_ifstate_free, rts_ifa_ifstate_info, nullptr,
    rts_ifa_get_handle, rts_ifa_log, rts_ifa_filter_object};

void
rts_ifa_ifstate_attach(ifa *a)
{
	if (a->ifa_ifstate != nullptr || !registered(IFS_TYPE_IFA))
		return;
	auto *rec = rts_ifstate_alloc<rts_ifa_ifstate>();
	iff *f = a->ifa_iff;
	bool priv = f != nullptr && f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rts_ifstate_new(&rec->ifs, IFS_TYPE_IFA, &a->ifa_ifstate, nullptr,
	    priv ? RTS_IFS_FLAG_PRIVATE : 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
rts_ifa_ifstate_change(ifa *a, uint32_t flags)
{
	rts_ifstate *record = a->ifa_ifstate;
	if (record == nullptr) {
		ifl *l = a->ifa_iff ? a->ifa_iff->iff_ifl : nullptr;
		// A missing record is tolerated only where none is expected: no unit, no device, a device
		// without an index, or a type not yet registered. In any other case the change would be
		// lost without notice, so the kernel panics.
		if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_index == 0 ||
		    !registered(IFS_TYPE_IFA))
			return;
		panic("rts_ifa_ifstate_change: ifa_ifstate is NULL (ifa = %p, ifl_index = %u)\n",
		    static_cast<void *>(a), l->ifl_index);
	}
	auto *rec = rec_of<rts_ifa_ifstate>(record);
	// The combination is tested before the plain ALL flag, which would also match it. The
	// exclusive or takes the backup class out of the mask of all clients.
	if ((flags & RTS_IFA_CHG_ALL) && (flags & RTS_IFA_CHG_NOBACKUP)) {
		rts_ifstate_selective_chg(record, nullptr, ifstate_all_clients_mask ^ RTS_IFS_CL_BACKUP,
		    0, IFS_TYPE_IFA);
	} else if (flags & RTS_IFA_CHG_ALL) {
		rts_ifstate_chg(record, nullptr, 0);
		// A change that does reach the backup cancels an earlier mark that it was left out.
		rec->flags &= uint8_t(~RTS_IFA_CHG_NOBACKUP);
	} else if (flags & RTS_IFA_CHG_BACKUP) {
		rts_ifstate_selective_chg(record, nullptr, RTS_IFS_CL_BACKUP, 0, IFS_TYPE_IFA);
	} else {
		// No flag that names a receiver: the record's flags and its sender stamp stay as they are.
		return;
	}
	rec->flags |= uint8_t(flags);
	rts_ifstate_stamp_sender(record);
}

void
rts_ifa_ifstate_detach(ifa *a)
{
	rts_ifstate *record = a->ifa_ifstate;
	if (record == nullptr)
		return;
	auto *rec = rec_of<rts_ifa_ifstate>(record);
	auto *id = ident_alloc<rts_ifa_del_ident>();
	iff *f = a->ifa_iff;
	ifl *l = f ? f->iff_ifl : nullptr;
	id->gen = a->ifa_gen;
	id->flags = a->ifa_flags;
	// Has to be set before the local address is read below, since the address length asked for
	// depends on it.
	id->af = f ? f->iff_af : 0;
	id->iff = f ? f->iff_ifstate : nullptr;
	id->lrid = ifl_lrid(l);
	if (l != nullptr) {
		id->iflindex = l->ifl_index;
		id->subunit = l->ifl_unit;
		id->encaps = l->ifl_encaps;
		if (ifd *d = l->ifl_ifd) {
			id->devindex = d->ifd_index;
			id->fpc = d->ifd_fpc;
			id->pic = d->ifd_picslot;
		}
	}
	// The model's prefix lengths are checked at the request; a longer one
	// here keeps only the bytes the record holds.
	static_assert(sizeof id->local >= IFA_ADDR_MAX);
	id->local_plen = iff_ifa_local(a, uint16_t(host_plen(id->af)), id->local);
	id->dest_plen = a->ifa_plen;
	copy_addr(id->dest, a->ifa_dest, id->dest_plen, sizeof a->ifa_dest);
	rec->del = id;
	rts_ifstate_delete_stamped(record);
}

// Objects the model made before the routing socket installed its report
// points join the queue here, each after what it depends on.
void
rts_if_ifstate_publish()
{
	// The walk goes from device to unit to family to address, and each record joins at the tail,
	// so parents stand ahead of their children. Objects that already have a record are skipped by
	// the attach functions.
	ifd_walk([](void *, ifd *d) {
		rts_ifd_ifstate_attach(d);
		ifl_walk(d, [](void *, ifl *l) {
			rts_ifl_ifstate_attach(l);
			for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next) {
				rts_iff_ifstate_attach(f);
				for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
					rts_ifa_ifstate_attach(a);
			}
		}, nullptr);
	}, nullptr);
}

void
rts_if_ifstate_init(void *)
{
	// Each registration runs only if the one before succeeded, so ret keeps the first error. Only
	// devices register a count of change flags, as they are the only one of these four types that
	// hands out per-flag masks.
	int ret = rts_ifstate_register(IFS_TYPE_IFD, &rts_ifd_methods, RTS_IFD_NFLAGS);
	if (ret == 0)
		ret = rts_ifstate_register(IFS_TYPE_IFL, &rts_ifl_methods, 0);
	if (ret == 0)
		ret = rts_ifstate_register(IFS_TYPE_IFF, &rts_iff_methods, 0);
	if (ret == 0)
		ret = rts_ifstate_register(IFS_TYPE_IFA, &rts_ifa_methods, 0);
	if (ret == 0)
		ret = rts_ifvc_ifstate_register();
	// Without all types registered, later attaches would silently do nothing, so a failure here
	// stops the boot.
	if (ret != 0)
		panic("ret == 0");
	rts_msg_builders_install();
}
SYSINIT(rts_if_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_if_ifstate_init, nullptr);

} // namespace kernel
