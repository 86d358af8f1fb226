// Records of security associations in the ifstate queue.

#include "netrtsock/rtsock_ipsec_ifstate.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "netinet/ipsec/in_ipsec.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

rts_sadb_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_sadb_ifstate *>(record);
}

// A routing engine that takes its state from another as a backup.
bool
state_replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

void
close_inbound(rts_sadb_ifstate *rec, const ipsec_sadb_entry *sa)
{
	if (sa->sadbe_dir == SADB_DIR_IN)
		rec->channel_open = 0;
}

// Takes the snapshot unless the record holds one already; true when it
// did.
bool
snapshot(rts_sadb_ifstate *rec, const ipsec_sadb_entry *sa)
{
	if (rec->del_ident != nullptr)
		return false;
	rec->del_ident = rts_sadb_alloc_del_ident(sa);
	return true;
}

// Hands a built message to the ifstate-mode socket; freed when refused.
int
async_deliver(mbuf *m, uint32_t len, rts_ifstate_ident *ident, rtcb *cb)
{
	m_pkthdr(m).len = int32_t(len);
	int error = rts_inputifstate(m, ident, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

// The deletion message of a record's snapshot.
int
rts_sadbasyncdelmsg(rts_ifstate_ident *ident, rtcb *cb, rts_ifstate *record)
{
	const sadb_del_ident *id = rec_of(record)->del_ident;
	if (id == nullptr)
		return EINVAL;
	const uint32_t len = rts_sadbdelmlen(id);
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(m);
	memset(buf, 0, len);
	if (rts_sadbdelmput(id, buf) != len)
		panic("rts_sadbdelmput length mismatch");
	return async_deliver(m, len, ident, cb);
}

int
rts_sadbasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	if (op == IFS_OP_DEL)
		return rts_sadbasyncdelmsg(ident, cb, record);
	ipsec_sadb_entry *sa = rts_sadb_of(record);
	if (sa == nullptr)
		return EINVAL;
	const bool keys = cb != nullptr && rtcb_privileged(cb);
	const uint32_t len = rts_sadbmlen(sa, false, keys);
	mbuf *m = len <= RTS_MAX_CONTIG ? rts_getbuf(int(len), nullptr, M_DONTWAIT) : nullptr;
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(m);
	memset(buf, 0, len);
	if (rts_sadbmput(op, 0, sa, buf, false, keys) != len)
		panic("rts_sadbmput length mismatch");
	return async_deliver(m, len, ident, cb);
}

rts_ifstate *
rts_sadb_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	ipsec_sadb_entry *sa = rts_sadb_of(record);
	iff *f = sadbe_iff(sa);
	if (f == nullptr)
		return nullptr;
	// The family first; then, but for an inbound SA, the unit its
	// tunnel's packets leave through.
	if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, f->iff_ifstate, 1))
		return p;
	if (sa->sadbe_dir == SADB_DIR_IN)
		return nullptr;
	const tunnel_cookie *tc = ipsec_get_tunnel_from_iff(f);
	if (tc == nullptr || tc->tc_encap == nullptr)
		return nullptr;
	return rts_ifstate_chk_if_interesting(client, tc->tc_encap->ifl_ifstate, 1);
}

void
rts_sadb_ifstate_free(rts_ifstate *record)
{
	rts_sadb_ifstate *rec = rec_of(record);
	if (sadb_del_ident *id = rec->del_ident) {
		// Every client saw the delete: the index may be given again.
		if (rts_sadb_of(record) == nullptr)
			ift_remove(&sadb_iftable, id->sa_index);
		free(id, M_IFSTATE);
	}
	free(record, M_IFSTATE);
}

int
rts_sadb_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	if (buffer == nullptr)
		return int(RTS_SADB_INFO_LEN);
	auto *b = static_cast<uint8_t *>(buffer);
	memset(b, 0, RTS_SADB_INFO_LEN);
	uint16_t dev = 0, index = 0, channel = rec_of(record)->channel;
	uint32_t ifl_index = 0, spi = 0, aux = 0;
	uint8_t dir = 0, proto = 0;
	const char *name = "";
	if (ipsec_sadb_entry *sa = rts_sadb_of(record)) {
		if (iff *f = sadbe_iff(sa)) {
			ifl_index = f->iff_ifl->ifl_index;
			dev = f->iff_ifl->ifl_ifd != nullptr ? f->iff_ifl->ifl_ifd->ifd_index : 0;
		}
		spi = sa->sadbe_spi;
		aux = sa->sadbe_aux_spi;
		index = sa->sadbe_index;
		dir = uint8_t(sa->sadbe_dir);
		proto = sa->sadbe_proto;
		name = sa->sadbe_name;
	} else if (const sadb_del_ident *id = rec_of(record)->del_ident) {
		dev = id->dev_index;
		ifl_index = id->ifl_index;
		spi = id->spi;
		aux = id->aux_spi;
		index = id->sa_index;
		dir = id->direction;
		proto = id->proto;
		name = id->name;
	}
	memcpy(b + 0, &dev, 2);
	memcpy(b + 4, &ifl_index, 4);
	memcpy(b + 8, &channel, 2);
	memcpy(b + 12, &spi, 4);
	memcpy(b + 16, &aux, 4);
	memcpy(b + 20, &index, 2);
	b[22] = dir;
	b[23] = proto;
	strlcpy(reinterpret_cast<char *>(b + 24), name, 32);
	return int(RTS_SADB_INFO_LEN);
}

// SA records have no client acknowledgement mask.
void *
rts_sadb_get_handle(rts_ifstate *, int)
{
	return nullptr;
}

void
rts_sadb_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	int index = 0, spi = 0, dir = 0, satype = 0;
	const char *name = "";
	if (ipsec_sadb_entry *sa = rts_sadb_of(record)) {
		index = sa->sadbe_index;
		spi = int(sa->sadbe_spi);
		dir = sa->sadbe_dir;
		satype = sa->sadbe_type;
		name = sa->sadbe_name;
	} else if (const sadb_del_ident *id = rec_of(record)->del_ident) {
		index = id->sa_index;
		spi = int(id->spi);
		dir = id->direction;
		satype = id->satype;
		name = id->name;
	}
	snprintf(buf, size_t(size), "%s  SADB: idx %d spi  %d name %s direction %d satype %d\n",
	    prefix, index, spi, name, dir, satype);
}

} // namespace

const rts_ifstate_methods rts_sadb_methods = {rts_sadbasyncmsg, rts_sadb_get_parent, nullptr,
    rts_sadb_ifstate_free, rts_sadb_ifstate_info, nullptr, rts_sadb_get_handle, rts_sadb_log,
    nullptr};

sadb_del_ident *
rts_sadb_alloc_del_ident(const ipsec_sadb_entry *sa)
{
	auto *id = rts_ifstate_alloc<sadb_del_ident>();
	id->spi = sa->sadbe_spi;
	id->aux_spi = sa->sadbe_aux_spi;
	id->sa_index = sa->sadbe_index;
	id->direction = uint8_t(sa->sadbe_dir);
	id->proto = sa->sadbe_proto;
	id->mode = uint8_t(sa->sadbe_mode);
	id->satype = uint8_t(sa->sadbe_type);
	if (iff *f = sadbe_iff(sa)) {
		if (ifd *d = f->iff_ifl->ifl_ifd) {
			id->dev_index = d->ifd_index;
			id->fpc = d->ifd_fpc;
		}
		id->ifl_index = f->iff_ifl->ifl_index;
	}
	// The addresses for their own length byte, at most the field.
	memcpy(id->src, sa->sadbe_src, sa->src_len != 0 && sa->sadbe_src[0] < 16 ? sa->sadbe_src[0] : 16);
	memcpy(id->dst, sa->sadbe_dst, sa->dst_len != 0 && sa->sadbe_dst[0] < 16 ? sa->sadbe_dst[0] : 16);
	if (sa->src_len == 0)
		memset(id->src, 0, sizeof id->src);
	if (sa->dst_len == 0)
		memset(id->dst, 0, sizeof id->dst);
	strlcpy(id->name, sa->sadbe_name, sizeof id->name);
	return id;
}

void
rts_sadb_replicate_old_encap(rts_sadb_ifstate *rec)
{
	// Every engine counts as holding the channel: a later delete here
	// closes it on every engine.
	rec->peer_mask = 0xffffffffu;
	if (rec->channel != SADB_NO_CHANNEL)
		for (uint16_t &c : rec->peer_channels)
			c = rec->channel;
}

namespace {

// An inbound SA wants its card channel from the start; an outbound one
// when its family's tunnel already leaves through a unit (the tunnel was
// tied to it before the SA's record existed).
uint8_t
channel_wanted_at_attach(const ipsec_sadb_entry *sa)
{
	if (sa->sadbe_dir == SADB_DIR_IN)
		return 1;
	iff *f = sadbe_iff(sa);
	const tunnel_cookie *c = f != nullptr ? ipsec_get_tunnel_from_iff(f) : nullptr;
	return c != nullptr && c->tc_encap_wanted && c->tc_encap != nullptr &&
	    ipsec_get_sadb_entry_from_iff(f, sa->sadbe_cookie, 1) == sa ? 1 : 0;
}

} // namespace

void
rts_sadb_ifstate_attach(ipsec_sadb_entry *sa)
{
	auto *rec = rts_ifstate_alloc<rts_sadb_ifstate>();
	rts_ifstate_new(&rec->ifs, IFS_TYPE_SADB, &sa->sadbe_ifstate, nullptr,
	    sa->sadbe_type == SADB_SATYPE_PRV ? RTS_IFS_FLAG_PRIVATE : 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
	rec->channel = sa->sadbe_cookie;
	for (uint16_t &c : rec->peer_channels)
		c = SADB_NO_CHANNEL;
	rec->channel_open = channel_wanted_at_attach(sa);
	if (state_replica())
		rts_sadb_replicate_old_encap(rec);
}

void
rts_sadb_ifstate_change(ipsec_sadb_entry *sa, int kind)
{
	rts_ifstate *record = sa->sadbe_ifstate;
	if (record == nullptr)
		return;
	if (kind >= 4) {
		kern_log(LOG_ERR, "%s: Unexpected flags 0x%x\n", "rts_sadb_ifstate_change",
		    unsigned(kind));
		kind &= 3;
	}
	rts_sadb_ifstate *rec = rec_of(record);
	rts_ifstate_chg(record, nullptr, 0);
	rts_ifstate_stamp_sender(record);
	if (kind & SADB_CHG_CHANNEL)
		rec->channel = sa->sadbe_cookie;
	if (kind & SADB_CHG_UNBIND) {
		// A second unbind before the record let the first go keeps the
		// first binding's snapshot: that is the binding the peers must
		// close.
		if (!snapshot(rec, sa))
			kern_log(LOG_WARNING, "%s: SA index %d unbound again; keeping the first "
			    "binding's snapshot\n", "rts_sadb_ifstate_change", int(sa->sadbe_index));
		rec->unbound = 1;
		close_inbound(rec, sa);
		if (state_replica())
			rts_sadb_replicate_old_encap(rec);
	}
}

void
rts_sadb_ifstate_detach(ipsec_sadb_entry *sa)
{
	rts_ifstate *record = sa->sadbe_ifstate;
	if (record == nullptr)
		return;
	rts_sadb_ifstate *rec = rec_of(record);
	rts_ifstate_stamp_sender(record);
	(void)snapshot(rec, sa);
	close_inbound(rec, sa);
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

void
rts_ipsec_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_SADB, &rts_sadb_methods, 0) != 0)
		panic("Assertion %s (file %s, line %d) failed!", "ret == 0",
		    "sys/netrtsock/rtsock_ipsec_ifstate", 106);
}
SYSINIT(rts_ipsec_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_ipsec_ifstate_init,
    nullptr);

} // namespace kernel
