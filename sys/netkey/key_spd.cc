// The security policy database, the acquire records and the register
// lists. Lists are short and singly linked; new policies go to the tail
// of their direction's tree, new acquire records to the head of their
// hash bucket.

#include "netkey/key_spd.h"

#include <initializer_list>

#include "netipsec/ipsec_log.h"
#include "netkey/key_list.h"
#include "netkey/key_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {
// Links a policy into two lists: sptailq from key_newsp until its last key_freesp, and a direction
// tree between key_sp_insert and key_sp_unlink. The tree owns the reference key_newsp created, and
// each successful lookup adds one that the caller gives back with key_freesp. Acquire records and
// register nodes live in lists of their own, and the time handlers age policies and records by the
// time passed in. No function here takes a lock, so callers must keep others out.
MALLOC_DECLARE(M_KEYDB);
}

namespace kernel::keydb {

namespace {

secpolicy *sptailq;
secpolicy *sptree[IPSEC_DIR_COUNT];
// Acquire records by a hash of their destination and protocol: a packet
// that finds no SA looks its record up in one short bucket.
constexpr uint32_t ACQ_BUCKETS = 256;
secacq *acqtree[ACQ_BUCKETS];
// Counts the records in all buckets together; it must move with each insertion and removal, since
// key_newacq compares it with KEY_ACQ_MAX.
uint32_t acq_records;
secspacq *spacqtree;
uint32_t acq_seq;
// The last id handed out, not the next: the first kernel id is 0x4000, just above the manual
// range.
uint32_t policy_id = IPSEC_MANUAL_POLICYID_MAX;
uint32_t reqid_counter = 0x4000;
secpolicy *default_v4, *default_v6;

// Holds the bare socket pointer, so key_register_remove has to run before a key_sock goes away.
struct regnode {
	regnode *next;
	key_sock *ks;
};
regnode *regtree[KEY_SATYPE_COUNT];


template <typename T>
void
free_list(T *&head)
{
	while (head != nullptr) {
		T *n = head->next;
		free(head, M_KEYDB);
		head = n;
	}
}

bool
id_used(uint32_t id)
{
	for (secpolicy *p = sptailq; p != nullptr; p = p->all_next)
		if (p->id == id)
			return true;
	return false;
}

uint32_t
kernel_policy_id()
{
	// The bound is the number of ids from 0x4000 to 0xffffffff, so each is tried once before the
	// search gives up with 0.
	for (uint32_t tries = 0; tries < 0xffffc000u; tries++) {
		uint32_t id = policy_id + 1;
		if (id == 0)
			id = IPSEC_MANUAL_POLICYID_MAX + 1;
		policy_id = id;
		if (!id_used(id))
			return id;
	}
	return 0;
}

// A default policy is on sptailq but in no tree: key_allocsp cannot return it, while key_getspbyid
// can. The readonly and persist marks make key_spdadd and delete_policy refuse to touch it.
secpolicy *
make_default(int family)
{
	secpolicy *sp = key_newsp(0);
	if (sp == nullptr)
		panic("could not initialize IPv%d default security policy", family == 2 ? 4 : 6);
	sp->state = IPSEC_SPSTATE_ALIVE;
	sp->policy = IPSEC_POLICY_NONE;
	sp->dir = IPSEC_DIR_ANY;
	sp->readonly = 1;
	sp->persist = 1;
	return sp;
}

// The first bits of two byte strings equal.
bool
prefix_eq(const uint8_t *a, const uint8_t *b, unsigned bits)
{
	unsigned bytes = bits / 8;
	if (memcmp(a, b, bytes) != 0)
		return false;
	// Whole bytes end here, so a 32-bit prefix does not read a fifth byte. For 20 bits, two bytes
	// are compared above and the mask 0xf0 picks the top half of the third.
	if (bits % 8 == 0)
		return true;
	uint8_t mask = uint8_t(0xff << (8 - bits % 8));
	return ((a[bytes] ^ b[bytes]) & mask) == 0;
}

// One side of a masked match: the policy's address p with prefix plen
// against the packet's address q.
bool
addr_match_masked(const uint8_t *p, const uint8_t *q, uint8_t plen)
{
	if (p[0] != q[0] || p[1] != q[1])
		return false;
	if (p[0] == 16 && p[1] == 2) {
		// A port of 0 in the policy matches any port; a packet's port of 0 has no such meaning.
		if ((p[2] != 0 || p[3] != 0) && memcmp(p + 2, q + 2, 2) != 0)
			return false;
		return prefix_eq(p + 4, q + 4, plen > 32 ? 32 : plen);
	}
	if (p[0] == 28 && p[1] == 28) {
		if ((p[2] != 0 || p[3] != 0) && memcmp(p + 2, q + 2, 2) != 0)
			return false;
		uint32_t ps, qs;
		memcpy(&ps, p + 24, 4);
		memcpy(&qs, q + 24, 4);
		// Scope ids are compared only when both sides have one.
		if (ps != 0 && qs != 0 && ps != qs)
			return false;
		return prefix_eq(p + 8, q + 8, plen > 128 ? 128 : plen);
	}
	// Other families must match byte for byte over the whole address; the prefix length plays no
	// part.
	return p[0] <= KEY_SOCKADDR_MAX && memcmp(p, q, p[0]) == 0;
}

} // namespace

void
key_init(uint64_t)
{
	for (secpolicy *&t : sptree) {
		// t refers to the tree's head, which key_sp_unlink moves on, so the loop ends with an
		// empty tree. A policy held elsewhere leaves the tree but stays on sptailq.
		while (t != nullptr) {
			secpolicy *sp = t;
			key_sp_unlink(sp);
		}
	}
	for (secacq *&b : acqtree)
		free_list(b);
	acq_records = 0;
	free_list(spacqtree);
	for (regnode *&r : regtree)
		free_list(r);
	for (secpolicy *d : {default_v4, default_v6})
		if (d != nullptr)
			key_freesp(d);
	// Reset before the defaults are made, so they get 0x4000 and 0x4001 unless a policy that is
	// still held has one of these ids.
	policy_id = IPSEC_MANUAL_POLICYID_MAX;
	reqid_counter = 0x4000;
	acq_seq = 0;
	key_flush_sa(IPSEC_PROTO_ANY);
	key_timehandler_sa(0, nullptr);
	default_v4 = make_default(2);
	default_v6 = make_default(28);
}

const secpolicy *
key_default_policy(int family)
{
	return family == 28 ? default_v6 : default_v4;
}

// The zeroed record starts in state 0, IPSEC_SPSTATE_DEAD, so lookups skip it until the caller has
// filled it in and set it alive.
secpolicy *
key_newsp(uint32_t id)
{
	if (id > IPSEC_MANUAL_POLICYID_MAX) {
		ipseclog(LOG_DEBUG, "key_newsp: policy_id=%u range violation, updated by kernel.\n", id);
		id = 0;
	}
	if (id != 0 && id_used(id)) {
		ipseclog(LOG_DEBUG, "key_newsp: policy_id(%u) has been used.\n", id);
		return nullptr;
	}
	auto *sp = static_cast<secpolicy *>(malloc(sizeof(secpolicy), M_KEYDB, M_NOWAIT | M_ZERO));
	if (sp == nullptr)
		return nullptr;
	if (id == 0 && (id = kernel_policy_id()) == 0) {
		free(sp, M_KEYDB);
		return nullptr;
	}
	sp->id = id;
	sp->refcnt = 1;
	secpolicy **p = &sptailq;
	while (*p != nullptr)
		p = &(*p)->all_next;
	*p = sp;
	return sp;
}

void
key_freesp(secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_freesp: NULL pointer is passed.");
	// A policy in a tree still has the tree's reference, so the count can reach 0 only after
	// key_sp_unlink; that is why only sptailq is unlinked below.
	if (--sp->refcnt > 0)
		return;
	for (ipsecrequest *r = sp->req, *n; r != nullptr; r = n) {
		n = r->next;
		if (r->sav != nullptr)
			key_freesav(r->sav);
		free(r, M_KEYDB);
	}
	key_unlink(&sptailq, sp, &secpolicy::all_next);
	free(sp->spidx, M_KEYDB);
	free(sp, M_KEYDB);
}

// Takes over the caller's reference without raising refcnt. key_allocsp returns the first match,
// so of two overlapping policies the one inserted earlier wins.
void
key_sp_insert(secpolicy *sp)
{
	secpolicy **p = &sptree[sp->dir % IPSEC_DIR_COUNT];
	while (*p != nullptr)
		p = &(*p)->tree_next;
	*p = sp;
}

// Gives back the tree's reference, which may free sp; a caller that still needs it must hold its
// own.
void
key_sp_unlink(secpolicy *sp)
{
	key_unlink(&sptree[sp->dir % IPSEC_DIR_COUNT], sp, &secpolicy::tree_next);
	key_freesp(sp);
}

uint32_t
key_newreqid()
{
	reqid_counter = reqid_counter == 0xffffffffu ? 0x4000 : reqid_counter + 1;
	return reqid_counter;
}

// The arguments are not interchangeable: the any-protocol value, port 0 and prefix lengths are
// read from the policy side.
bool
key_spidx_match_masked(const secpolicyindex *sp, const secpolicyindex *pkt)
{
	if (sp->ul_proto != IPSEC_PROTO_ANY && sp->ul_proto != pkt->ul_proto)
		return false;
	return addr_match_masked(sp->src, pkt->src, sp->prefs) &&
	    addr_match_masked(sp->dst, pkt->dst, sp->prefd);
}

bool
key_spidx_equal(const secpolicyindex *a, const secpolicyindex *b)
{
	return a->prefs == b->prefs && a->prefd == b->prefd && a->ul_proto == b->ul_proto &&
	    a->src[0] == b->src[0] && a->dst[0] == b->dst[0] &&
	    key_sockaddr_eq(a->src, b->src, true) && key_sockaddr_eq(a->dst, b->dst, true);
}

secpolicy *
key_allocsp(const secpolicyindex *spidx, uint8_t dir, uint64_t now)
{
	if (spidx == nullptr)
		panic("key_allocsp: NULL pointer is passed.");
	if (dir != IPSEC_DIR_INBOUND && dir != IPSEC_DIR_OUTBOUND)
		panic("key_allocsp: Invalid direction is passed.");
	for (secpolicy *sp = sptree[dir]; sp != nullptr; sp = sp->tree_next) {
		if (sp->state != IPSEC_SPSTATE_ALIVE || sp->spidx == nullptr ||
		    !key_spidx_match_masked(sp->spidx, spidx))
			continue;
		// Restarts the idle time that validtime limits; key_getsp and key_getspbyid leave it
		// alone, so looking a policy up to manage it does not prolong its life.
		sp->lastused = now;
		sp->refcnt++;
		return sp;
	}
	return nullptr;
}

secpolicy *
key_getsp(const secpolicyindex *spidx, uint8_t dir)
{
	if (spidx == nullptr)
		panic("key_getsp: NULL pointer is passed.");
	for (secpolicy *sp = sptree[dir % IPSEC_DIR_COUNT]; sp != nullptr; sp = sp->tree_next) {
		if (sp->state == IPSEC_SPSTATE_ALIVE && sp->spidx != nullptr &&
		    key_spidx_equal(sp->spidx, spidx)) {
			sp->refcnt++;
			return sp;
		}
	}
	return nullptr;
}

secpolicy *
key_getspbyid(uint32_t id)
{
	for (secpolicy *sp = sptailq; sp != nullptr; sp = sp->all_next) {
		if (sp->id == id && sp->state == IPSEC_SPSTATE_ALIVE) {
			sp->refcnt++;
			return sp;
		}
	}
	return nullptr;
}

void
key_foreach_sp(bool (*fn)(secpolicy *, void *), void *arg)
{
	for (secpolicy *t : sptree)
		for (secpolicy *sp = t, *n; sp != nullptr; sp = n) {
			// Read before the call because fn may unlink and free sp, as the flush does.
			n = sp->tree_next;
			if (!fn(sp, arg))
				return;
		}
}

void
key_timehandler_sp(uint64_t now, void (*expire)(secpolicy *))
{
	for (secpolicy *t : sptree) {
		for (secpolicy *sp = t, *n; sp != nullptr; sp = n) {
			n = sp->tree_next;
			if (sp->state == IPSEC_SPSTATE_DEAD) {
				key_sp_unlink(sp);
				continue;
			}
			// With created 100 and lifetime 10 the policy survives 110 and expires at 111. It is
			// only marked dead here, so expire can still read it; the next tick unlinks it.
			if ((sp->lifetime != 0 && now - sp->created > sp->lifetime) ||
			    (sp->validtime != 0 && now - sp->lastused > sp->validtime)) {
				key_sp_dead(sp);
				if (expire != nullptr)
					expire(sp);
			}
		}
	}
}

namespace {

// Equal SA indexes (exact comparison) fall in one bucket.
secacq *&
acq_bucket(const secasindex *saidx)
{
	// Only protocol and destination are hashed. Indexes that differ elsewhere share a bucket, and
	// key_getacq tells them apart.
	uint32_t h = 2166136261u ^ saidx->proto;
	const uint32_t len = saidx->dst[0] <= KEY_SOCKADDR_MAX ? saidx->dst[0] : KEY_SOCKADDR_MAX;
	for (uint32_t i = 0; i < len; i++)
		h = (h ^ saidx->dst[i]) * 16777619u;
	return acqtree[h % ACQ_BUCKETS];
}

} // namespace

secacq *
key_getacq(const secasindex *saidx)
{
	for (secacq *a = acq_bucket(saidx); a != nullptr; a = a->next)
		if (key_cmpsaidx(&a->saidx, saidx, saidx_cmp::exact))
			return a;
	return nullptr;
}

secacq *
key_getacqbyseq(uint32_t seq)
{
	// The buckets are not ordered by sequence number, so all of them are searched.
	for (secacq *b : acqtree)
		for (secacq *a = b; a != nullptr; a = a->next)
			if (a->seq == seq)
				return a;
	return nullptr;
}

namespace {

// A zeroed record made at now, at the head of its list; null for memory.
template <typename T>
T *
push_record(T *&head, uint64_t now)
{
	auto *a = static_cast<T *>(malloc(sizeof(T), M_KEYDB, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return nullptr;
	a->created = now;
	a->next = head;
	head = a;
	return a;
}

} // namespace

secacq *
key_newacq(const secasindex *saidx, uint64_t now)
{
	// Each record draws an ACQUIRE to every registered socket: a peer
	// that makes up destinations must not grow them without end.
	if (acq_records >= KEY_ACQ_MAX)
		return nullptr;
	secacq *a = push_record(acq_bucket(saidx), now);
	if (a == nullptr)
		return nullptr;
	acq_records++;
	a->saidx = *saidx;
	// Skips 0 on wrap-around, because key_acquire2 takes 0 as no sequence number given.
	a->seq = acq_seq == 0xffffffffu ? 1 : acq_seq + 1;
	acq_seq = a->seq;
	return a;
}

secspacq *
key_getspacq(const secpolicyindex *spidx)
{
	for (secspacq *a = spacqtree; a != nullptr; a = a->next)
		if (key_spidx_equal(&a->spidx, spidx))
			return a;
	return nullptr;
}

secspacq *
key_newspacq(const secpolicyindex *spidx, uint64_t now)
{
	secspacq *a = push_record(spacqtree, now);
	if (a != nullptr)
		a->spidx = *spidx;
	return a;
}

namespace {

// Frees the records older than blockacq_lifetime; the count freed.
template <typename T>
uint32_t
expire_records(T *&head, uint64_t now)
{
	uint32_t n = 0;
	// p is the link that leads to the record, so head and middle are removed alike, and after a
	// removal p already leads to the next one.
	for (T **p = &head; *p != nullptr;) {
		T *a = *p;
		if (now - a->created > uint64_t(key_tun.blockacq_lifetime)) {
			*p = a->next;
			free(a, M_KEYDB);
			n++;
		} else {
			p = &a->next;
		}
	}
	return n;
}

} // namespace

void
key_timehandler_acq(uint64_t now)
{
	// Without the subtraction the count would stay at its limit and key_newacq would refuse new
	// records for good.
	for (secacq *&b : acqtree)
		acq_records -= expire_records(b, now);
	(void)expire_records(spacqtree, now);
}

bool
key_is_registered(uint8_t satype, const key_sock *ks)
{
	if (satype >= KEY_SATYPE_COUNT)
		return false;
	for (regnode *r = regtree[satype]; r != nullptr; r = r->next)
		if (r->ks == ks)
			return true;
	return false;
}

int
key_register_add(uint8_t satype, key_sock *ks)
{
	if (satype >= KEY_SATYPE_COUNT)
		return EINVAL;
	if (key_is_registered(satype, ks)) {
		ipseclog(LOG_DEBUG, "key_register: socket exists already.\n");
		return EEXIST;
	}
	auto *r = static_cast<regnode *>(malloc(sizeof(regnode), M_KEYDB, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOBUFS;
	r->ks = ks;
	r->next = regtree[satype];
	regtree[satype] = r;
	// Goes up once per list joined; key_register_remove takes it down once per node freed.
	ks->registered++;
	return 0;
}

void
key_register_remove(key_sock *ks)
{
	for (regnode *&head : regtree) {
		for (regnode **p = &head; *p != nullptr;) {
			regnode *r = *p;
			if (r->ks == ks) {
				*p = r->next;
				free(r, M_KEYDB);
				ks->registered--;
			} else {
				p = &r->next;
			}
		}
	}
}

} // namespace kernel::keydb
