// The SA database kept for the key-management daemon: entries in an index
// table, found by name. A deleted SA's index is invalidated, not freed, so
// that no new SA takes it while the SA's ifstate record still names it.

#include "netkey/ipsec_sadb.h"

#include "netinet/ipsec/in_ipsec.h"
#include "netkey/key_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IPSEC_SA, "ipsec_sa", "IPsec security associations");

ift sadb_iftable;
const sadb_report_hooks *sadb_reports;
int (*sadb_cookies)(ipsec_sadb_entry *sa, int op);

namespace {

bool
name_is(const ipsec_sadb_entry *sa, uint32_t len, const char *name)
{
	return strlen(sa->name) == len && memcmp(sa->name, name, len) == 0;
}

ipsec_sadb_entry *
by_name(uint32_t len, const char *name)
{
	for (void *o = ift_getnext(&sadb_iftable, 0, 0); o != nullptr;) {
		auto *sa = static_cast<ipsec_sadb_entry *>(o);
		if (name_is(sa, len, name))
			return sa;
		o = ift_getnext(&sadb_iftable, sa->sa_index, 0);
	}
	return nullptr;
}

void
block_free(sadb_block *b)
{
	if (b->data != nullptr)
		free(b->data, M_IPSEC_SA);
	*b = {};
}

// Replaces a block by a copy of len bytes (none for 0): 0 or 12, the old
// block kept on failure.
int
block_set(sadb_block *b, const uint8_t *src, uint16_t len)
{
	uint8_t *copy = nullptr;
	if (len != 0) {
		copy = static_cast<uint8_t *>(malloc(len, M_IPSEC_SA, M_NOWAIT));
		if (copy == nullptr)
			return ENOMEM;
		memcpy(copy, src, len);
	}
	block_free(b);
	b->data = copy;
	b->len = len;
	return 0;
}

void
entry_free(ipsec_sadb_entry *sa)
{
	// Key material is wiped before the memory goes back.
	sadb_block *const held[] = {&sa->auth_key, &sa->iv, &sa->enc_key, &sa->repinfo};
	for (sadb_block *b : held) {
		if (b->data != nullptr)
			key_wipe(b->data, b->len);
		block_free(b);
	}
	key_wipe(sa, sizeof(*sa));
	free(sa, M_IPSEC_SA);
}

bool
req_ok(const ipsec_sadb_req *rq)
{
	// Any direction but in (1) and out (2) is a pass-through SA.
	return rq->src_len <= SADB_ADDR_MAX && rq->dst_len <= SADB_ADDR_MAX &&
	    rq->devname_len < SADB_DEVNAME_MAX && rq->backup_devname_len < SADB_DEVNAME_MAX;
}

// The request's fields and blocks into the entry: 0, or 12 with the
// entry's blocks partly replaced (its fields untouched).
int
fill(ipsec_sadb_entry *sa, const ipsec_sadb_req *rq)
{
	sadb_block auth = {}, iv = {}, enc = {}, rep = {};
	if (block_set(&auth, rq->auth_key, rq->auth_len) != 0 ||
	    block_set(&iv, rq->iv, rq->iv_len) != 0 ||
	    block_set(&enc, rq->enc_key, rq->enc_len) != 0 ||
	    block_set(&rep, rq->repinfo, rq->repinfo_len) != 0) {
		sadb_block *const fresh[] = {&auth, &iv, &enc, &rep};
		for (sadb_block *b : fresh)
			block_free(b);
		return ENOMEM;
	}
	sadb_block *const held[] = {&sa->auth_key, &sa->iv, &sa->enc_key, &sa->repinfo};
	for (sadb_block *b : held) {
		if (b->data != nullptr)
			key_wipe(b->data, b->len);
		block_free(b);
	}
	sa->auth_key = auth;
	sa->iv = iv;
	sa->enc_key = enc;
	sa->repinfo = rep;
	sa->rep_word = rq->rep_byte;
	sa->ifl_index = rq->ifl_index;
	sa->word40 = rq->word40;
	sa->subunit = rq->subunit;
	sa->af = rq->af;
	sa->ttl = rq->ttl;
	sa->byte46 = rq->byte46;
	sa->proto = uint8_t(rq->proto);
	sa->satype = rq->satype;
	sa->mode = rq->mode;
	sa->direction = rq->direction;
	sa->spi = be32(rq->spi);
	sa->aux_spi = be32(rq->aux_spi);
	sa->replay = rq->replay;
	memset(sa->src, 0, sizeof sa->src);
	memset(sa->dst, 0, sizeof sa->dst);
	if (rq->src_len != 0)
		memcpy(sa->src, rq->src, rq->src_len);
	if (rq->dst_len != 0)
		memcpy(sa->dst, rq->dst, rq->dst_len);
	sa->src_len = rq->src_len;
	sa->dst_len = rq->dst_len;
	memset(sa->devname, 0, sizeof sa->devname);
	memset(sa->backup_devname, 0, sizeof sa->backup_devname);
	if (rq->devname_len != 0)
		memcpy(sa->devname, rq->devname, rq->devname_len);
	if (rq->backup_devname_len != 0)
		memcpy(sa->backup_devname, rq->backup_devname, rq->backup_devname_len);
	return 0;
}

int
sadb_add(uint16_t sa_index, uint32_t len, const char *name, const ipsec_sadb_req *rq,
    ipsec_sadb_entry **out)
{
	if (by_name(len, name) != nullptr)
		return EEXIST;
	if (sa_index != 0 && (sa_index >= IFT_MAXINDEX || ift_slot(&sadb_iftable, sa_index) != 0))
		return EEXIST;
	auto *sa = static_cast<ipsec_sadb_entry *>(malloc(sizeof(ipsec_sadb_entry), M_IPSEC_SA,
	    M_NOWAIT | M_ZERO));
	if (sa == nullptr)
		return ENOMEM;
	memcpy(sa->name, name, len);
	sa->channel = SADB_NO_CHANNEL;
	if (int error = fill(sa, rq); error != 0) {
		entry_free(sa);
		return error;
	}
	int error = sa_index != 0 ? ift_insert(&sadb_iftable, sa, sa_index)
	    : ift_alloc(&sadb_iftable, sa, nullptr, &sa_index, 0);
	if (error != 0) {
		entry_free(sa);
		return error == IFT_ENOSPACE ? ENOSPC : error;
	}
	sa->sa_index = sa_index;
	// The SA's cookie and next hops before anyone hears of it: a failure
	// leaves no trace.
	if (sadb_cookies != nullptr)
		error = sadb_cookies(sa, SADB_OP_ADD);
	if (error == 0)
		error = ipsec_handle_sa_db_op(sa, SADB_OP_ADD);
	if (error != 0) {
		if (sadb_cookies != nullptr)
			(void)sadb_cookies(sa, SADB_OP_DELETE);
		ift_remove(&sadb_iftable, sa->sa_index);
		entry_free(sa);
		return error;
	}
	sadb_attach(sa);
	*out = sa;
	return 0;
}

// Reports the delete, detaches the record and frees the SA. The index
// stays taken until the record lets it go (which it may have done at
// once when no client was open).
void
sadb_delete(ipsec_sadb_entry *sa)
{
	(void)ipsec_handle_sa_db_op(sa, SADB_OP_DELETE);
	const bool has_record = sa->sa_ifstate != nullptr;
	sadb_detach(sa);
	if (has_record)
		ift_invalidate(&sadb_iftable, sa->sa_index);
	else
		ift_remove(&sadb_iftable, sa->sa_index);
	if (sadb_cookies != nullptr)
		(void)sadb_cookies(sa, SADB_OP_DELETE);
	entry_free(sa);
}

} // namespace

int
ipsec_sadb_request(int op, uint16_t sa_index, uint32_t name_len, const char *name,
    const ipsec_sadb_req *rq, ipsec_sadb_entry **out)
{
	*out = nullptr;
	if (name_len >= SADB_NAME_MAX || (name_len != 0 && name == nullptr))
		return EINVAL;
	if (name_len == 0 && op != SADB_OP_GET_NEXT)
		return EINVAL;
	if ((op == SADB_OP_ADD || op == SADB_OP_CHANGE) && (rq == nullptr || !req_ok(rq)))
		return EINVAL;
	ipsec_sadb_entry *sa = name_len != 0 ? by_name(name_len, name) : nullptr;
	switch (op) {
	case SADB_OP_ADD: {
		ipsec_sadb_entry *added = nullptr;
		return sadb_add(sa_index, name_len, name, rq, &added);
	}
	case SADB_OP_CHANGE:
		if (sa == nullptr)
			return ENOENT;
		if (int error = fill(sa, rq); error != 0)
			return error;
		sadb_change(sa, 0);
		return 0;
	case SADB_OP_DELETE:
		if (sa == nullptr)
			return ENOENT;
		sadb_delete(sa);
		return 0;
	case SADB_OP_GET:
		if (sa == nullptr)
			return ENOENT;
		*out = sa;
		return 0;
	case SADB_OP_GET_NEXT: {
		if (name_len != 0 && sa == nullptr)
			return ENOENT;
		void *next = ift_getnext(&sadb_iftable, sa != nullptr ? sa->sa_index : 0, 0);
		if (next == nullptr)
			return ENOENT;
		*out = static_cast<ipsec_sadb_entry *>(next);
		return 0;
	}
	default:
		return EINVAL;
	}
}

iff *
ipsec_sadb_iff(const ipsec_sadb_entry *sa)
{
	if (sa == nullptr || sa->unbound || sa->ifl_index == 0)
		return nullptr;
	ifl *l = ifl_by_index(sa->ifl_index);
	return l != nullptr ? iff_find(l, AF_INET) : nullptr;
}

ipsec_sadb_entry *
ipsec_sadb_by_index(uint16_t sa_index)
{
	return static_cast<ipsec_sadb_entry *>(ift_lookup(&sadb_iftable, sa_index));
}

void
ipsec_sadb_unbind(ipsec_sadb_entry *sa)
{
	// The record's snapshot is taken of the binding being left.
	sadb_change(sa, SADB_CHG_UNBIND);
	sa->unbound = true;
}

void
sadb_attach(ipsec_sadb_entry *sa)
{
	if (sadb_reports == nullptr)
		return;
	sadb_reports->report(sa, SADB_OP_ADD);
	sadb_reports->ifstate_attach(sa);
}

void
sadb_detach(ipsec_sadb_entry *sa)
{
	if (sadb_reports == nullptr)
		return;
	sadb_reports->report(sa, SADB_OP_DELETE);
	sadb_reports->ifstate_detach(sa);
}

void
sadb_change(ipsec_sadb_entry *sa, int kind)
{
	if (sadb_reports == nullptr)
		return;
	sadb_reports->report(sa, SADB_OP_CHANGE);
	sadb_reports->ifstate_change(sa, kind);
}

void
ipsec_sadb_flush()
{
	while (void *o = ift_getnext(&sadb_iftable, 0, 0))
		sadb_delete(static_cast<ipsec_sadb_entry *>(o));
}

} // namespace kernel
