// The SA database kept for the key-management daemons: entries in an
// index table, found by direction, name and SPI, inbound ones also through
// a hash table of SPIs. A deleted SA's index is invalidated, not freed, so
// that no new SA takes it while the SA's ifstate record still names it.

#include "net/ipsec/ipsec_sadb.h"

#include "crypto/crypto_wipe.h"
#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

MALLOC_DEFINE(M_IPSEC_SA, "ipsec_sa", "IPsec security associations");

ift sadb_iftable;
// Heads by name: inbound (direction 1) and the rest, so an inbound and an
// outbound SA of one name are unrelated.
patroot sadb_in_name_tree_root = {nullptr, SADB_NAME_MAX, 0, 0};
patroot sadb_out_name_tree_root = {nullptr, SADB_NAME_MAX, 0, 0};
const sadb_report_hooks *sadb_reports;
int (*sadb_cookies)(ipsec_sadb_entry *sa, int op);
int (*sadb_family_op)(ipsec_sadb_entry *sa, int op);
const sadb_services_hooks *sadb_services;

// The name is the tree's key, right after the node.
static_assert(offsetof(ipsec_sadb_entry, sadbe_node) == 0);
static_assert(offsetof(ipsec_sadb_entry, sadbe_name) == sizeof(patnode));

namespace {

// Inbound SAs by SPI: the low 12 bits of the SPI word as the packet
// carries it (network order read in host order).
ipsec_sadb_entry *sadb_in_hashtbl[SADB_HASH_SIZE];
bool sadb_initialized;	// the set-up ran

// A window past this many bytes is refused: the window's bit arithmetic
// stays within 32 bits and no request pins much memory.
constexpr uint32_t SADB_REPLAY_MAX = 4096;

uint32_t
bucket_of(uint32_t spi)
{
	return spi & (SADB_HASH_SIZE - 1);
}

bool
inbound(const ipsec_sadb_entry *sa)
{
	return sa->sadbe_dir == SADB_DIR_IN && sa->sadbe_spi != 0;
}

void
hash_insert(ipsec_sadb_entry *sa)
{
	ipsec_sadb_entry **head = &sadb_in_hashtbl[bucket_of(sa->sadbe_spi)];
	sa->sadbe_hash_link.next = *head;
	if (*head != nullptr)
		(*head)->sadbe_hash_link.pprev = &sa->sadbe_hash_link.next;
	*head = sa;
	sa->sadbe_hash_link.pprev = head;
}

void
hash_remove(ipsec_sadb_entry *sa)
{
	if (sa->sadbe_hash_link.pprev == nullptr)
		return;
	*sa->sadbe_hash_link.pprev = sa->sadbe_hash_link.next;
	if (sa->sadbe_hash_link.next != nullptr)
		sa->sadbe_hash_link.next->sadbe_hash_link.pprev = sa->sadbe_hash_link.pprev;
	sa->sadbe_hash_link.next = nullptr;
	sa->sadbe_hash_link.pprev = nullptr;
}

// The socket address's host address, or null for a blob too short.
const uint8_t *
addr_bytes(const uint8_t *sa, uint8_t len, uint32_t *n)
{
	if (len >= 8 && sa[1] == AF_INET) {
		*n = 4;
		return sa + 4;
	}
	if (len >= 24 && sa[1] == AF_INET6) {
		*n = 16;
		return sa + 8;
	}
	*n = 0;
	return nullptr;
}

bool
same_addr(const uint8_t *a, uint8_t alen, const uint8_t *b, uint8_t blen)
{
	uint32_t an, bn;
	const uint8_t *x = addr_bytes(a, alen, &an), *y = addr_bytes(b, blen, &bn);
	if (x == nullptr || y == nullptr)
		return x == y;
	return an == bn && a[1] == b[1] && memcmp(x, y, an) == 0;
}

patroot *
name_tree(uint16_t direction)
{
	return direction == SADB_DIR_IN ? &sadb_in_name_tree_root : &sadb_out_name_tree_root;
}

// The head of a name (len bytes, no NUL) in a direction's tree, or null.
ipsec_sadb_entry *
head_find(uint16_t direction, uint32_t len, const char *name)
{
	char key[SADB_NAME_MAX] = {};
	memcpy(key, name, len);
	return reinterpret_cast<ipsec_sadb_entry *>(patricia_get(name_tree(direction),
	    SADB_NAME_MAX, key));
}

// A head's first child of an SPI (network order; 0 takes the first).
ipsec_sadb_entry *
child_of(const ipsec_sadb_entry *head, uint32_t spi)
{
	ipsec_sadb_entry *c = head != nullptr ? head->sadbe_children.first : nullptr;
	while (c != nullptr && spi != 0 && c->sadbe_spi != spi)
		c = c->sadbe_sibling.next;
	return c;
}

// A head for a name in a direction, in its tree: 0, 12, or 17 when the
// tree has that name already.
int
head_add(uint16_t direction, uint16_t satype, uint32_t len, const char *name,
    ipsec_sadb_entry **out)
{
	ipseclog(LOG_DEBUG, "%s(%d): Adding the SA head for %s SA\n", "ipsec_sadb_add_entry",
	    __LINE__, direction == SADB_DIR_IN ? "in" : "out");
	auto *h = static_cast<ipsec_sadb_entry *>(malloc(sizeof(ipsec_sadb_entry), M_IPSEC_SA,
	    M_NOWAIT | M_ZERO));
	if (h == nullptr) {
		ipseclog(LOG_ERR, "%s(%d): No memory to allocate SA strucutre\n",
		    "ipsec_sadb_alloc_entry", __LINE__);
		return ENOMEM;
	}
	memcpy(h->sadbe_name, name, len);
	h->sadbe_dir = direction;
	h->sadbe_type = satype;
	h->sadbe_children.last = &h->sadbe_children.first;
	if (!patricia_add(name_tree(direction), &h->sadbe_node)) {
		ipseclog(LOG_ERR, "%s(%d): SA already exists in the tree\n", "ipsec_sadb_add_entry",
		    __LINE__);
		free(h, M_IPSEC_SA);
		return EEXIST;
	}
	*out = h;
	return 0;
}

// A head lives while it has children.
void
head_free_if_empty(ipsec_sadb_entry *h)
{
	if (h->sadbe_children.first != nullptr)
		return;
	(void)patricia_delete(name_tree(h->sadbe_dir), &h->sadbe_node);
	free(h, M_IPSEC_SA);
}

void
child_append(ipsec_sadb_entry *head, ipsec_sadb_entry *c)
{
	c->sadbe_sibling.next = nullptr;
	c->sadbe_sibling.pprev = head->sadbe_children.last;
	*head->sadbe_children.last = c;
	head->sadbe_children.last = &c->sadbe_sibling.next;
	c->sadbe_head = head;
}

// Takes a child off its head; a head left without children leaves its
// tree and goes.
void
child_remove(ipsec_sadb_entry *c)
{
	ipsec_sadb_entry *h = c->sadbe_head;
	if (h == nullptr)
		return;
	if (c->sadbe_sibling.next != nullptr)
		c->sadbe_sibling.next->sadbe_sibling.pprev = c->sadbe_sibling.pprev;
	else
		h->sadbe_children.last = c->sadbe_sibling.pprev;
	*c->sadbe_sibling.pprev = c->sadbe_sibling.next;
	c->sadbe_sibling.next = nullptr;
	c->sadbe_sibling.pprev = nullptr;
	c->sadbe_head = nullptr;
	head_free_if_empty(h);
}

// The SA of a name: with a request, in its direction and with its SPI
// (network order; 0 takes the first of the name), else the first of the
// name inbound, then outbound.
ipsec_sadb_entry *
by_name(uint32_t len, const char *name, const ipsec_sadb_req *rq)
{
	if (rq != nullptr)
		return child_of(head_find(rq->direction, len, name), be32(rq->spi));
	const uint16_t dirs[] = {SADB_DIR_IN, SADB_DIR_OUT};
	for (uint16_t dir : dirs)
		if (ipsec_sadb_entry *h = head_find(dir, len, name); h != nullptr)
			return h->sadbe_children.first;
	return nullptr;
}

// A get-next by name: under the first head named after the key in the
// request's direction, its first child of the request's SPI.
ipsec_sadb_entry *
after_name(uint32_t len, const char *name, const ipsec_sadb_req *rq)
{
	char key[SADB_NAME_MAX] = {};
	memcpy(key, name, len);
	patnode *n = patricia_getnext(name_tree(rq != nullptr ? rq->direction : uint16_t(SADB_DIR_OUT)),
	    SADB_NAME_MAX, key, false);
	return child_of(reinterpret_cast<ipsec_sadb_entry *>(n),
	    rq != nullptr ? be32(rq->spi) : 0);
}

// An inbound SA that already answers for this SPI, protocol and
// destination (an SA naming no destination answers for every one): a
// second one would make the inbound lookup ambiguous.
const ipsec_sadb_entry *
inbound_clash(const ipsec_sadb_req *rq)
{
	const uint32_t spi = be32(rq->spi);
	for (const ipsec_sadb_entry *sa = sadb_in_hashtbl[bucket_of(spi)]; sa != nullptr;
	    sa = sa->sadbe_hash_link.next)
		if (sa->sadbe_spi == spi && sa->sadbe_proto == rq->proto &&
		    (sa->dst_len == 0 || rq->dst_len == 0 ||
		    same_addr(sa->sadbe_dst, sa->dst_len, rq->dst, rq->dst_len)))
			return sa;
	return nullptr;
}

void
block_wipe(sadb_block *b)
{
	if (b->data != nullptr) {
		crypto_wipe(b->data, b->len);
		free(b->data, M_IPSEC_SA);
	}
	*b = {};
}

// A copy of len bytes (none for 0) into a fresh block: 0 or 12.
int
block_set(sadb_block *b, const uint8_t *src, uint16_t len)
{
	*b = {};
	if (len == 0)
		return 0;
	auto *copy = static_cast<uint8_t *>(malloc(len, M_IPSEC_SA, M_NOWAIT));
	if (copy == nullptr)
		return ENOMEM;
	memcpy(copy, src, len);
	b->data = copy;
	b->len = len;
	return 0;
}

void
replay_free(sadb_replay *r)
{
	if (r->bitmap != nullptr)
		free(r->bitmap, M_IPSEC_SA);
	*r = {};
}

// Key material is wiped before the memory goes back.
void
keys_free(ipsec_sadb_entry *sa)
{
	sadb_block *const held[] = {&sa->sadbe_key_auth, &sa->sadbe_iv, &sa->sadbe_key_enc, &sa->repinfo};
	for (sadb_block *b : held)
		block_wipe(b);
	replay_free(&sa->sadbe_replay);
}

void
entry_free(ipsec_sadb_entry *sa)
{
	keys_free(sa);
	crypto_wipe(sa, sizeof(*sa));
	free(sa, M_IPSEC_SA);
}

// A socket address the SA may hold: its own length within the item and
// the field, of the SA's family (2 or 28; either when the SA names none)
// and at least that family's length with the address.
bool
addr_ok(const uint8_t *p, uint8_t len, uint8_t af)
{
	if (len == 0)
		return true;
	if (p[0] > len || (af != 0 && p[1] != af))
		return false;
	switch (p[1]) {
	case AF_INET:
		return p[0] >= 8 && p[0] <= 16;
	case AF_INET6:
		return p[0] >= 24 && p[0] <= 28;
	default:
		return false;
	}
}

// The largest socket address addr_ok takes fits an entry's field.
static_assert(SADB_ADDR_MAX >= 28);

// Copies a socket address addr_ok took into an entry's zeroed field by its
// own length byte, not by the item's length: an item may be longer than
// the address it holds, and longer than the field. The length kept.
uint8_t
addr_set(uint8_t (&field)[SADB_ADDR_MAX], const uint8_t *p, uint8_t len)
{
	memset(field, 0, sizeof field);
	if (len == 0)
		return 0;
	memcpy(field, p, p[0]);
	return p[0];
}

// A key block {u16 algorithm, u16 bits, key}: exactly its key's bytes.
bool
key_ok(const uint8_t *p, uint16_t len)
{
	key_blob k;
	return len == 0 || (key_blob_read(p, len, &k) && k.bits % 8 == 0 &&
	    uint32_t(k.bits) / 8 + 4 == len);
}

// The key blocks against their algorithm rows: a known algorithm, a key
// length within the row's bounds, and a key the row's own check takes
// (weak DES keys refused).
bool
keys_match_rows(const ipsec_sadb_req *rq)
{
	const xform_sa x = {uint8_t(rq->proto), rq->auth_key, rq->auth_len, rq->enc_key,
	    rq->enc_len, nullptr, 0};
	key_blob k;
	if (rq->auth_len != 0) {
		if (!key_blob_read(rq->auth_key, rq->auth_len, &k))
			return false;
		const ah_algorithm *a = ah_algorithm_lookup(k.alg);
		if (a == nullptr || k.bits < a->keymin || k.bits > a->keymax || a->mature(&x) != 0)
			return false;
	}
	if (rq->enc_len != 0) {
		if (!key_blob_read(rq->enc_key, rq->enc_len, &k))
			return false;
		const esp_algorithm *e = esp_algorithm_lookup(k.alg);
		if (e == nullptr || e->mature == nullptr || k.bits < e->keymin ||
		    k.bits > e->keymax || e->mature(&x) != 0)
			return false;
	}
	return true;
}

int
req_ok(const ipsec_sadb_req *rq)
{
	// Any direction but in (1) and out (2) is a pass-through SA.
	if (rq->devname_len >= SADB_DEVNAME_MAX || rq->backup_devname_len >= SADB_DEVNAME_MAX)
		return EINVAL;
	if (rq->af != 0 && rq->af != AF_INET && rq->af != AF_INET6)
		return EINVAL;
	if (!addr_ok(rq->src, rq->src_len, rq->af) || !addr_ok(rq->dst, rq->dst_len, rq->af))
		return EINVAL;
	if (!key_ok(rq->auth_key, rq->auth_len) || !key_ok(rq->enc_key, rq->enc_len))
		return EINVAL;
	if (rq->enc_len > SADB_ENC_KEY_MAX + 4 || !keys_match_rows(rq))
		return EINVAL;
	if (rq->spi == 0)
		return EINVAL;
	if (rq->mode == SADB_MODE_TUNNEL && rq->af == 0)
		return EINVAL;
	if (rq->replay > SADB_REPLAY_MAX)
		return EINVAL;
	return 0;
}

// The services device an SA names, or null.
ifd *
named_device(const ipsec_sadb_entry *sa)
{
	return sa->sadbe_ifd_name[0] != '\0' ? ifd_find(sa->sadbe_ifd_name,
	    int(strlen(sa->sadbe_ifd_name))) : nullptr;
}

// The services unit an SA names by device and unit number, or null.
ifl *
named_unit(const ipsec_sadb_entry *sa)
{
	ifd *d = named_device(sa);
	return d != nullptr ? ifl_find(d, sa->sadbe_subunit) : nullptr;
}

// The request's fields and blocks into the entry: 0, or 12 with the
// entry untouched (fresh copies wiped and freed).
int
ipsec_sadb_fill_entry(ipsec_sadb_entry *sa, const ipsec_sadb_req *rq)
{
	sadb_block auth, iv, enc, rep;
	sadb_replay replay = {};
	int error = block_set(&auth, rq->auth_key, rq->auth_len);
	if (error == 0)
		error = block_set(&iv, rq->iv, rq->iv_len);
	else
		iv = {};
	if (error == 0)
		error = block_set(&enc, rq->enc_key, rq->enc_len);
	else
		enc = {};
	if (error == 0)
		error = block_set(&rep, rq->repinfo, rq->repinfo_len);
	else
		rep = {};
	if (error == 0 && rq->replay != 0) {
		replay.bitmap = static_cast<uint8_t *>(malloc(rq->replay, M_IPSEC_SA,
		    M_NOWAIT | M_ZERO));
		if (replay.bitmap == nullptr)
			error = ENOMEM;
	}
	if (error != 0) {
		sadb_block *const fresh[] = {&auth, &iv, &enc, &rep};
		for (sadb_block *b : fresh)
			block_wipe(b);
		replay_free(&replay);
		return error;
	}
	sadb_block *const held[] = {&sa->sadbe_key_auth, &sa->sadbe_iv, &sa->sadbe_key_enc, &sa->repinfo};
	for (sadb_block *b : held)
		block_wipe(b);
	replay_free(&sa->sadbe_replay);
	hash_remove(sa);
	sa->sadbe_key_auth = auth;
	sa->sadbe_iv = iv;
	sa->sadbe_key_enc = enc;
	sa->repinfo = rep;
	sa->rep_word = rq->rep_byte;
	sa->sadbe_ifl_index = rq->ifl_index;
	sa->sadbe_info_word = rq->word40;
	sa->sadbe_subunit = rq->subunit;
	sa->sadbe_af = rq->af;
	sa->sadbe_ttl = rq->ttl;
	sa->sadbe_seq_wanted = rq->seq_wanted;
	sa->sadbe_proto = uint8_t(rq->proto);
	sa->sadbe_type = rq->satype;
	sa->sadbe_mode = rq->mode;
	sa->sadbe_dir = rq->direction;
	sa->sadbe_spi = be32(rq->spi);
	sa->sadbe_aux_spi = be32(rq->aux_spi);
	replay.wsize = rq->replay;
	sa->sadbe_replay = replay;
	sa->src_len = addr_set(sa->sadbe_src, rq->src, rq->src_len);
	sa->dst_len = addr_set(sa->sadbe_dst, rq->dst, rq->dst_len);
	memset(sa->sadbe_ifd_name, 0, sizeof sa->sadbe_ifd_name);
	memset(sa->sadbe_backup_ifd_name, 0, sizeof sa->sadbe_backup_ifd_name);
	if (rq->devname_len != 0)
		memcpy(sa->sadbe_ifd_name, rq->devname, rq->devname_len);
	if (rq->backup_devname_len != 0)
		memcpy(sa->sadbe_backup_ifd_name, rq->backup_devname, rq->backup_devname_len);
	if (inbound(sa))
		hash_insert(sa);
	sa->sadbe_seq_snapshot = 0;
	if (sa->sadbe_dir == SADB_DIR_OUT && sa->sadbe_seq_wanted != 0 && sadb_services != nullptr)
		sa->sadbe_seq_snapshot = sadb_services->seq_snapshot(named_unit(sa),
		    sa->sadbe_ifl_index);
	return 0;
}

int
family_op(ipsec_sadb_entry *sa, int op)
{
	return sadb_family_op != nullptr ? sadb_family_op(sa, op) : 0;
}

int
ipsec_sadb_add_entry(uint16_t sa_index, uint32_t len, const char *name, const ipsec_sadb_req *rq,
    ipsec_sadb_entry **out)
{
	if (by_name(len, name, rq) != nullptr)
		return EEXIST;
	if (rq->direction == SADB_DIR_IN && inbound_clash(rq) != nullptr)
		return EEXIST;
	if (sa_index != 0 && (sa_index >= IFT_MAXINDEX || ift_slot(&sadb_iftable, sa_index) != 0))
		return EEXIST;
	ipsec_sadb_entry *head = head_find(rq->direction, len, name);
	if (head == nullptr) {
		if (int error = head_add(rq->direction, rq->satype, len, name, &head); error != 0)
			return error;
	}
	auto *sa = static_cast<ipsec_sadb_entry *>(malloc(sizeof(ipsec_sadb_entry), M_IPSEC_SA,
	    M_NOWAIT | M_ZERO));
	if (sa == nullptr) {
		ipseclog(LOG_ERR, "%s(%d): No memory to allocate a %s SA child\n",
		    "ipsec_sadb_add_entry", __LINE__, rq->direction == SADB_DIR_IN ? "in" : "out");
		head_free_if_empty(head);
		return ENOMEM;
	}
	memcpy(sa->sadbe_name, name, len);
	sa->sadbe_cookie = SADB_NO_CHANNEL;
	sa->refcnt = 1;
	child_append(head, sa);
	if (int error = ipsec_sadb_fill_entry(sa, rq); error != 0) {
		child_remove(sa);
		entry_free(sa);
		return error;
	}
	int error = sa_index != 0 ? ift_insert(&sadb_iftable, sa, sa_index)
	    : ift_alloc(&sadb_iftable, sa, nullptr, &sa_index, 0);
	if (error != 0) {
		hash_remove(sa);
		child_remove(sa);
		entry_free(sa);
		return error == IFT_ENOSPACE ? ENOSPC : error;
	}
	sa->sadbe_index = sa_index;
	// The SA's cookie and next hops before anyone hears of it: a failure
	// leaves no trace.
	if (sadb_cookies != nullptr)
		error = sadb_cookies(sa, SADB_OP_ADD);
	if (error == 0)
		error = family_op(sa, SADB_OP_ADD);
	if (error != 0) {
		if (sadb_cookies != nullptr)
			(void)sadb_cookies(sa, SADB_OP_DELETE);
		ift_remove(&sadb_iftable, sa->sadbe_index);
		hash_remove(sa);
		child_remove(sa);
		entry_free(sa);
		return error;
	}
	if (sa->sadbe_backup_ifd_name[0] != '\0')
		ipsec_sadb_update_backup_ifd_name(sa);
	sadb_attach(sa);
	ipsec_sadb_dump_sa_entry(sa);
	ipseclog(LOG_DEBUG, "%s: %s added\n", "ipsec_sadb_request", sa->sadbe_name);
	*out = sa;
	return 0;
}

// Reports the delete, detaches the record, wipes the keys and lets go of
// the database's reference: a packet record still holding the SA keeps
// its name readable. The index stays taken until the record lets it go
// (which it may have done at once when no client was open).
void
ipsec_sadb_delete_entry(ipsec_sadb_entry *sa)
{
	(void)family_op(sa, SADB_OP_DELETE);
	hash_remove(sa);
	ipsec_sadb_dump_sa_entry(sa);
	ipseclog(LOG_DEBUG, "%s: %s deleted\n", "ipsec_sadb_request", sa->sadbe_name);
	const bool has_record = sa->sadbe_ifstate != nullptr;
	sadb_detach(sa);
	if (has_record)
		ift_invalidate(&sadb_iftable, sa->sadbe_index);
	else
		ift_remove(&sadb_iftable, sa->sadbe_index);
	if (sadb_cookies != nullptr)
		(void)sadb_cookies(sa, SADB_OP_DELETE);
	child_remove(sa);
	keys_free(sa);
	ipsec_sadb_release(sa);
}

} // namespace

void
ipsec_sadb_update_backup_ifd_name(const ipsec_sadb_entry *sa)
{
	ifd *d = named_device(sa);
	if (d == nullptr && sa->sadbe_ifl_index != 0) {
		ifl *l = ifl_by_index(sa->sadbe_ifl_index);
		d = l != nullptr ? l->ifl_ifd : nullptr;
	}
	if (d == nullptr || sadb_services == nullptr)
		return;
	ipseclog(LOG_DEBUG, "%s: Updating backup IFD name: %s\n",
	    "ipsec_sadb_update_backup_ifd_name", sa->sadbe_backup_ifd_name);
	sadb_services->set_backup_devname(d, sa->sadbe_backup_ifd_name);
}

void
ipsec_sadb_hold(ipsec_sadb_entry *sa)
{
	if (sa->refs != nullptr)
		sa->refs->hold(sa);
	else
		atomic_add_int(&sa->refcnt, 1);
}

void
ipsec_sadb_release(ipsec_sadb_entry *sa)
{
	if (sa->refs != nullptr)
		sa->refs->release(sa);
	else if (atomic_fetchadd_int(&sa->refcnt, ~0u) == 1)
		entry_free(sa);
}

int
ipsec_sadb_request(int op, uint16_t sa_index, uint32_t name_len, const char *name,
    const ipsec_sadb_req *rq, ipsec_sadb_entry **out)
{
	*out = nullptr;
	if (name_len >= SADB_NAME_MAX || (name_len != 0 && name == nullptr))
		return EINVAL;
	if (name_len == 0 && op != SADB_OP_GET_NEXT)
		return EINVAL;
	if (op == SADB_OP_ADD) {
		if (rq == nullptr)
			return EINVAL;
		char label[SADB_NAME_MAX] = {};
		memcpy(label, name, name_len);
		ipsec_sadb_dump_sa_request(rq, label);
		if (int error = req_ok(rq); error != 0)
			return error;
	}
	ipsec_sadb_entry *sa = nullptr;
	if (sa_index != 0 && op != SADB_OP_ADD && op != SADB_OP_GET_NEXT)
		sa = ipsec_sadb_by_index(sa_index);
	else if (name_len != 0)
		sa = by_name(name_len, name, rq);
	switch (op) {
	case SADB_OP_ADD:
		return ipsec_sadb_add_entry(sa_index, name_len, name, rq, out);
	case SADB_OP_DELETE:
		if (sa == nullptr)
			return ENOENT;
		ipsec_sadb_delete_entry(sa);
		return 0;
	case SADB_OP_GET:
		if (sa == nullptr)
			return ENOENT;
		*out = sa;
		return 0;
	case SADB_OP_GET_NEXT: {
		// Up the index table from an index (or from the start without a
		// name), else under the next name in the request's direction.
		*out = sa_index != 0 || name_len == 0 ? ipsec_getnext_sadb(sa_index)
		    : after_name(name_len, name, rq);
		return *out != nullptr ? 0 : ENOENT;
	}
	default:
		// No change either: refilling a live SA would restart its replay
		// window and sequence under the same keys. A daemon deletes and
		// adds again.
		ipseclog(LOG_ERR, "(%s)(%d): Unknown operational type %d\n", "ipsec_sadb_request",
		    __LINE__, op);
		return EINVAL;
	}
}

ipsec_sadb_entry *
ipsec_sadb_inbound_lookup(uint32_t spi, uint8_t proto, const uint8_t *dst)
{
	for (ipsec_sadb_entry *sa = sadb_in_hashtbl[bucket_of(spi)]; sa != nullptr;
	    sa = sa->sadbe_hash_link.next) {
		if (sa->sadbe_dir != SADB_DIR_IN || sa->sadbe_spi != spi || sa->sadbe_proto != proto)
			continue;
		if (dst == nullptr || sa->dst_len == 0 ||
		    same_addr(sa->sadbe_dst, sa->dst_len, dst, dst[0]))
			return sa;
	}
	return nullptr;
}

ipsec_sadb_entry *
ipsec6_sadb_inbound_lookup(uint32_t spi, uint8_t proto)
{
	return ipsec_sadb_inbound_lookup(spi, proto, nullptr);
}

namespace {

const char *const ipsec_sa_type_string[] = {"", "man", "dyn", "chld", "prv"};
const char *const ipsec_sa_mode_string[] = {"", "tr", "tu"};
const char *const ipsec_sa_dir_string[] = {"", "in", "out"};

// An address of the dump: IPv4 dotted, IPv6 as eight groups.
int
put_addr(char *buf, size_t size, const char *label, const uint8_t *a, uint8_t len)
{
	uint32_t n;
	const uint8_t *b = addr_bytes(a, len, &n);
	if (b == nullptr)
		return 0;
	if (n == 4)
		return snprintf(buf, size, " %s=%d.%d.%d.%d", label, b[0], b[1], b[2], b[3]);
	int w = snprintf(buf, size, " %s=", label);
	for (int i = 0; i < 8 && size_t(w) < size; i++)
		w += snprintf(buf + w, size - size_t(w), i == 0 ? "%x" : ":%x",
		    unsigned(b[2 * i] << 8 | b[2 * i + 1]));
	return w;
}

// A key blob's length in bytes, from its bit count.
uint32_t
key_bytes(const uint8_t *blob, uint16_t len)
{
	uint16_t bits = 0;
	if (len >= 4)
		memcpy(&bits, blob + 2, 2);
	return bits / 8u;
}

// What a dump shows of an entry or a request.
struct dump_fields {
	uint16_t type, mode, dir, index;
	const char *ifd_name;		// null or empty: none
	uint32_t ifl, subunit;
	uint8_t af, ttl;
	uint32_t spi, aux_spi;		// host order
	uint16_t proto;
	const uint8_t *auth, *enc;
	uint16_t auth_len, enc_len;
	const uint8_t *src, *dst;
	uint8_t src_len, dst_len;
	uint32_t window;
};

// The dump's lines, after its first; key bytes are never printed.
void
dump_lines(const dump_fields &f)
{
	char line[256];
	size_t w = 0;
	auto put = [&](int n) {
		if (n > 0)
			w = w + size_t(n) < sizeof line ? w + size_t(n) : sizeof line - 1;
	};
	const bool named_type = f.type == 1 || f.type == 2 || f.type == 4;
	put(snprintf(line, sizeof line, " satype=%s mode=", named_type ?
	    ipsec_sa_type_string[f.type] : "?"));
	const bool in_or_out = f.dir == SADB_DIR_IN || f.dir == SADB_DIR_OUT;
	put(snprintf(line + w, sizeof line - w, "%s dir=%s index=%u \n",
	    f.mode <= SADB_MODE_TUNNEL ? ipsec_sa_mode_string[f.mode] : "?",
	    in_or_out ? ipsec_sa_dir_string[f.dir] : "?", f.index));
	put(snprintf(line + w, sizeof line - w, " ifd_name=%s ifl=%d subunit=%d af=%d ttl=%d\n",
	    f.ifd_name != nullptr && f.ifd_name[0] != '\0' ? f.ifd_name : "?", int(f.ifl),
	    int(f.subunit), f.af, f.ttl));
	put(snprintf(line + w, sizeof line - w, " spi=%u aux_spi=%u proto=%s", f.spi, f.aux_spi,
	    f.proto == SADB_PROTO_ESP ? "esp\n" : f.proto == SADB_PROTO_AH ? "ah\n" : "?\n"));
	if (f.auth_len != 0)
		put(snprintf(line + w, sizeof line - w, " auth_key=yes, auth_keylen=%u",
		    key_bytes(f.auth, f.auth_len)));
	else
		put(snprintf(line + w, sizeof line - w, " auth_key=no"));
	if (f.enc_len != 0)
		put(snprintf(line + w, sizeof line - w, " enc_key=yes, enc_keylen=%u\n",
		    key_bytes(f.enc, f.enc_len)));
	else
		put(snprintf(line + w, sizeof line - w, " enc_key=no\n"));
	put(put_addr(line + w, sizeof line - w, "src", f.src, f.src_len));
	put(put_addr(line + w, sizeof line - w, "dst", f.dst, f.dst_len));
	ipseclog(LOG_DEBUG, "%s\n", line);
	ipseclog(LOG_DEBUG, "Replay window size=%d\n", int(f.window));
}

} // namespace

void
ipsec_sadb_dump_sa_entry(const ipsec_sadb_entry *sa)
{
	ipseclog(LOG_DEBUG, "Dumping contents of %s entry\n", sa->sadbe_name);
	dump_lines({sa->sadbe_type, sa->sadbe_mode, sa->sadbe_dir, sa->sadbe_index,
	    sa->sadbe_ifd_name, sa->sadbe_ifl_index, sa->sadbe_subunit, sa->sadbe_af, sa->sadbe_ttl,
	    be32(sa->sadbe_spi), be32(sa->sadbe_aux_spi), sa->sadbe_proto, sa->sadbe_key_auth.data,
	    sa->sadbe_key_enc.data, sa->sadbe_key_auth.len, sa->sadbe_key_enc.len, sa->sadbe_src,
	    sa->sadbe_dst, sa->src_len, sa->dst_len, sa->sadbe_replay.wsize});
}

void
ipsec_sadb_dump_sa_request(const ipsec_sadb_req *rq, const char *label)
{
	ipseclog(LOG_DEBUG, "Dumping contents of %s request\n", label != nullptr ? label : "?");
	// The device name is not NUL-terminated in the request.
	char ifd[SADB_DEVNAME_MAX] = {};
	if (rq->devname != nullptr && rq->devname_len < sizeof ifd)
		memcpy(ifd, rq->devname, rq->devname_len);
	dump_lines({rq->satype, rq->mode, rq->direction, rq->sa_index, ifd, rq->ifl_index,
	    rq->subunit, rq->af, rq->ttl, rq->spi, rq->aux_spi, rq->proto, rq->auth_key, rq->enc_key,
	    rq->auth_len, rq->enc_len, rq->src, rq->dst, rq->src_len, rq->dst_len, rq->replay});
}

ipsec_sadb_entry *
ipsec_sadb_outbound(const char *name)
{
	const uint32_t len = uint32_t(strnlen(name, SADB_NAME_MAX));
	if (len == 0 || len >= SADB_NAME_MAX)
		return nullptr;
	ipsec_sadb_req out = {};
	out.direction = SADB_DIR_OUT;
	return by_name(len, name, &out);
}

ipsec_sadb_entry *
ipsec_getnext_sadb(uint16_t index)
{
	return static_cast<ipsec_sadb_entry *>(ift_getnext(&sadb_iftable, index, 0));
}

iff *
sadbe_iff(const ipsec_sadb_entry *sa)
{
	if (sa == nullptr || sa->unbound || sa->sadbe_ifl_index == 0)
		return nullptr;
	ifl *l = ifl_by_index(sa->sadbe_ifl_index);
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
ipsec_sadb_init()
{
	// The buckets, the index table and the name trees are static and
	// start empty: the set-up only records that it ran, and never empties
	// a table that already holds SAs.
	if (sadb_initialized)
		return;
	sadb_initialized = true;
	patroot *const trees[] = {&sadb_in_name_tree_root, &sadb_out_name_tree_root};
	for (patroot *t : trees)
		if (t->root == nullptr)
			(void)patricia_root_init(t, false, SADB_NAME_MAX, 0);
}

int
ipsec_sadb_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		ipsec_sadb_init();
		return 0;
	case MOD_UNLOAD:
		printf("ipsec_sadb module unload - not possible for this module type\n");
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

moduledata_t ipsec_sadb_mod = {"ipsec_sadb", ipsec_sadb_modevent, nullptr};

} // namespace

DECLARE_MODULE(ipsec_sadb, ipsec_sadb_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

void
ipsec_sadb_flush()
{
	while (void *o = ift_getnext(&sadb_iftable, 0, 0))
		ipsec_sadb_delete_entry(static_cast<ipsec_sadb_entry *>(o));
}

} // namespace kernel
