// Key chains: named sets of keys with start times, for key rollover in
// TCP segment authentication. Chains and elements live in fixed slots, so
// an element pointer handed to TCP never dangles; TCP chooses the element
// again for every segment. A chain that SAs still name when it is deleted
// stays, dead, until the last of them goes. A refused change leaves the
// chain as it was.

#include "netkey/key_keychain.h"
#include "netkey/key_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Two kinds of callers share one fixed table of chains under key_mtx: TCP, which looks up elements
// and counts references by name, and user space, which changes chains through keychain_apply or
// through messages given to keychain_parse. Both change paths end in the same _locked helpers,
// which expect the mutex to be held already. Message operations work on a reply that begins as a
// copy of the request, and they may replace its buffer with a larger one.
MALLOC_DECLARE(M_KEYDB);

// A free slot is all zero. chain_add_locked relies on this and sets only name, tolerance and used,
// so whatever frees a slot has to clear the whole of it.
struct keychain {
	char name[KEYCHAIN_NAMEFIELD];	// NUL padded
	uint8_t used;
	uint8_t flags;			// KEYCHAIN_F_DEAD
	int refcount;			// SAs naming the chain
	uint32_t tolerance;
	uint8_t elem_used[KEYCHAIN_MAXELEM];
	keychain_elem elems[KEYCHAIN_MAXELEM];
};

static keychain key_chains[KEY_MAXCHAIN];

namespace {

constexpr uint32_t HDR = sizeof(keychain_msghdr);

uint32_t
start_of(const keychain_elem *e)
{
	// Start times are stored big-endian; compare them only through this helper.
	return be32_get(&e->kce_start);
}

uint32_t
round_up(uint32_t n, uint32_t to)
{
	// For example, round_up(20, 8) is 27 / 8 * 8 = 24, and a multiple of the step stays as it is.
	return (n + to - 1) / to * to;
}

// Bytes of an element in a request, and in a dump.
uint32_t
req_stride(uint8_t keylen)
{
	// An element is a 4-byte start, a key id, a key length and the key, padded. A 20-byte key
	// fills 26 bytes and takes 8 + 24 = 32.
	return keylen == 0 ? 16 : 8 + round_up(keylen, 8);
}
uint32_t
dump_stride(uint8_t keylen)
{
	// Dumps pad to 4 instead of 8, so the same 20-byte key takes 8 + 20 = 28 bytes. The two
	// strides must not be mixed up.
	return keylen == 0 ? 12 : 8 + round_up(keylen, 4);
}

// The lookup key of a name: at most 40 characters up to a NUL, NUL padded.
void
name_key(const char *name, int name_len, char *key)
{
	// Zeroing the whole field first lets names be compared with memcmp over their full size, and
	// gives the byte order that chain_after_locked walks in.
	memset(key, 0, KEYCHAIN_NAMEFIELD);
	int n = name_len < KEYCHAIN_NAMELEN ? name_len : KEYCHAIN_NAMELEN;
	for (int i = 0; i < n && name[i] != '\0'; i++)
		key[i] = name[i];
}

// Finds dead chains too, which lets SAs that still name one go on using its keys; a caller that
// must not take a dead chain has to test the flag, as keychain_ref does.
keychain *
chain_find_locked(const char *name, int name_len)
{
	if (name == nullptr || name_len <= 0)
		return nullptr;
	char key[KEYCHAIN_NAMEFIELD];
	name_key(name, name_len, key);
	for (keychain &c : key_chains)
		if (c.used && memcmp(c.name, key, sizeof key) == 0)
			return &c;
	return nullptr;
}

int
elem_index_byid(const keychain *c, uint8_t keyid)
{
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++)
		if (c->elem_used[i] && c->elems[i].kce_keyid == keyid)
			return i;
	return -1;
}

void
elem_clear(keychain *c, int i)
{
	// The slot stays in place, so an element pointer held elsewhere still points at valid memory,
	// now cleared.
	key_wipe(&c->elems[i], sizeof c->elems[i]);
	c->elem_used[i] = 0;
}

void
chain_clear_locked(keychain *c)
{
	key_wipe(c, sizeof *c);
}

// Deletes a chain, or marks it dead while SAs name it.
void
chain_delete_locked(keychain *c)
{
	// The elements stay usable, and the chain keeps its slot and name until keychain_deref drops
	// the last reference. Until then chain_add_locked answers EBUSY for that name.
	if (c->refcount > 0) {
		c->flags |= KEYCHAIN_F_DEAD;
		kern_log(LOG_NOTICE, "Delete keychain %s: still referenced, marked dead\n", c->name);
		return;
	}
	chain_clear_locked(c);
}

int
chain_add_locked(const char *name, uint32_t tolerance)
{
	char key[KEYCHAIN_NAMEFIELD];
	name_key(name, KEYCHAIN_NAMELEN, key);
	if (keychain *c = chain_find_locked(key, KEYCHAIN_NAMELEN)) {
		// EBUSY means the name will come free once the last SA lets go; EEXIST means a live chain
		// has it.
		if (c->flags & KEYCHAIN_F_DEAD) {
			kern_log(LOG_INFO, "%s(%d): Dead keychain %s already exists in the tree\n",
			    "keychain_add", __LINE__, key);
			return EBUSY;
		}
		kern_log(LOG_ERR, "%s(%d): keychain %s already exists in the tree\n", "keychain_add",
		    __LINE__, key);
		return EEXIST;
	}
	for (keychain &f : key_chains) {
		if (!f.used) {
			memcpy(f.name, key, sizeof key);
			f.tolerance = tolerance;
			f.used = 1;
			return 0;
		}
	}
	kern_log(LOG_ERR, "%s(%d): No memory to allocate keychain strucutre\n", "keychain_add", __LINE__);
	return ENOMEM;
}

// Adds or replaces the element of a key id; start times stay distinct,
// and a refused element changes nothing.
int
elem_add_locked(keychain *c, uint32_t start, uint8_t keyid, const uint8_t *key, uint8_t keylen)
{
	if (keylen > sizeof c->elems[0].kce_key)
		return EINVAL;
	// The slot being replaced is exempt from the start time test. With id 1 at 100 and id 2 at
	// 200, setting id 2 to start 200 or 300 works, but 100 gives EEXIST.
	int slot = elem_index_byid(c, keyid);
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++) {
		if (c->elem_used[i] && i != slot && start_of(&c->elems[i]) == start) {
			kern_log(LOG_ERR, "%s(%d): keychain elem already exists in the time tree\n",
			    "keychain_elem_add", __LINE__);
			return EEXIST;
		}
	}
	// A new id needs a free slot. This is settled before the first write, so ENOMEM leaves the
	// elements untouched.
	if (slot < 0) {
		for (int i = 0; i < KEYCHAIN_MAXELEM && slot < 0; i++)
			if (!c->elem_used[i])
				slot = i;
		if (slot < 0) {
			kern_log(LOG_ERR, "%s(%d): No memory to allocate keychain element strucutre\n",
			    "keychain_elem_add", __LINE__);
			return ENOMEM;
		}
	}
	keychain_elem *e = &c->elems[slot];
	// Wiping first removes the tail of a longer old key that a shorter new one would not
	// overwrite.
	key_wipe(e, sizeof *e);
	be32_put(&e->kce_start, start);
	e->kce_keyid = keyid;
	e->kce_keylen = keylen;
	memcpy(e->kce_key, key, keylen);
	c->elem_used[slot] = 1;
	return 0;
}

int
elem_delete_locked(keychain *c, uint8_t keyid)
{
	int i = elem_index_byid(c, keyid);
	if (i < 0) {
		kern_log(LOG_ERR, "%s(%d): keychain element with id %d doesn't exists in keychain %s\n",
		    "keychain_elem_delete", __LINE__, keyid, c->name);
		return ENOENT;
	}
	elem_clear(c, i);
	return 0;
}

// Logs and returns ENOENT, so a caller can return its result directly.
int
not_found(const char *fn, int line, const char *name)
{
	kern_log(LOG_ERR, "%s(%d): keychain %s not found\n", fn, line, name);
	return ENOENT;
}

} // namespace

int
keychain_get(const char *name, int name_len, keychain **chain)
{
	mtx_guard g(&key_mtx);
	*chain = chain_find_locked(name, name_len);
	// Returns 0 even when the name is unknown; callers have to test *chain for null.
	return 0;
}

// Picks the latest element that has started. With starts 100, 200 and 300, time 250 gives the one
// at 200. ENOENT means no such chain, and -1 means the chain has no element started yet, as at
// time 50; in both cases the outputs are left alone.
int
keychain_elem_get_bytime(const char *name, int name_len, uint32_t seconds, keychain_elem **elem,
    keychain **chain)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, name_len);
	if (c == nullptr)
		return ENOENT;
	keychain_elem *best = nullptr;
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++) {
		keychain_elem *e = &c->elems[i];
		// Slots are in no time order, so the scan covers the whole table. Start times are distinct
		// within a chain, so there are no ties.
		if (c->elem_used[i] && start_of(e) <= seconds &&
		    (best == nullptr || start_of(e) > start_of(best)))
			best = e;
	}
	if (best == nullptr)
		return -1;
	if (elem != nullptr)
		*elem = best;
	if (chain != nullptr)
		*chain = c;
	return 0;
}

int
keychain_elem_get_byid(const char *name, int name_len, uint8_t keyid, keychain_elem **elem,
    keychain **chain)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, name_len);
	if (c == nullptr)
		return ENOENT;
	int i = elem_index_byid(c, keyid);
	if (i < 0)
		return ENOENT;
	if (elem != nullptr)
		*elem = &c->elems[i];
	if (chain != nullptr)
		*chain = c;
	return 0;
}

// Finds the smallest start later than that of elem, or the earliest of the chain when elem is
// null. With starts 100, 200 and 300, the one at 200 leads to 300, and the one at 300 to null.
keychain_elem *
keychain_elem_time_next(keychain *chain, keychain_elem *elem)
{
	mtx_guard g(&key_mtx);
	keychain_elem *next = nullptr;
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++) {
		keychain_elem *e = &chain->elems[i];
		if (!chain->elem_used[i] || (elem != nullptr && start_of(e) <= start_of(elem)))
			continue;
		if (next == nullptr || start_of(e) < start_of(next))
			next = e;
	}
	return next;
}

uint32_t
keychain_tolerance(const keychain *chain)
{
	return chain->tolerance;
}

int
keychain_ref(const char *name, int name_len)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, name_len);
	// A dead chain takes no new references, so its count can only fall and the slot is freed in
	// the end.
	if (c == nullptr || (c->flags & KEYCHAIN_F_DEAD))
		return ENOENT;
	c->refcount++;
	return 0;
}

void
keychain_deref(const char *name, int name_len)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, name_len);
	if (c == nullptr)
		return;
	if (--c->refcount < 0)
		kern_log(LOG_ERR, "ref_count for keychain %s went negative\n", c->name);
	// A deleted chain with two references survives the first call (2 to 1) and is cleared, keys
	// included, by the second (1 to 0).
	if ((c->flags & KEYCHAIN_F_DEAD) && c->refcount <= 0)
		chain_clear_locked(c);
}

// Copies the flags and count under the lock, for dead chains as well; the outputs are untouched
// when the result is false.
bool
keychain_state(const char *name, uint8_t *flags, int *refcount)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, KEYCHAIN_NAMELEN);
	if (c == nullptr)
		return false;
	*flags = c->flags;
	*refcount = c->refcount;
	return true;
}

int
keychain_apply(const keychain_msg *m)
{
	mtx_guard g(&key_mtx);
	// Flush needs no name, so it is handled before the name is checked.
	if (m->kcm_op == KEYCHAIN_FLUSH) {
		for (keychain &c : key_chains)
			if (c.used)
				chain_delete_locked(&c);
		return 0;
	}
	// The name may fill its field without a NUL, hence the bounded length. An overlong name is
	// refused here, whereas name_key would cut it short.
	size_t len = strnlen(m->kcm_name, sizeof m->kcm_name);
	if (len == 0 || len > KEYCHAIN_NAMELEN)
		return EINVAL;
	if (m->kcm_op == KEYCHAIN_ADD)
		return chain_add_locked(m->kcm_name, m->kcm_tolerance);
	keychain *c = chain_find_locked(m->kcm_name, int(len));
	// This first switch makes an unknown operation fail with EOPNOTSUPP whether or not the chain
	// exists, and lets the second one use c without a null test.
	switch (m->kcm_op) {
	case KEYCHAIN_DELETE:
	case KEYCHAIN_UPDATE:
	case KEYCHAIN_ELEM_ADD:
	case KEYCHAIN_ELEM_DELETE:
		if (c == nullptr)
			return ENOENT;
		break;
	default:
		return EOPNOTSUPP;
	}
	switch (m->kcm_op) {
	case KEYCHAIN_DELETE:
		chain_delete_locked(c);
		return 0;
	case KEYCHAIN_UPDATE:
		c->tolerance = m->kcm_tolerance;
		return 0;
	case KEYCHAIN_ELEM_ADD:
		if (m->kcm_keylen > sizeof m->kcm_key)
			return EINVAL;
		return elem_add_locked(c, m->kcm_start, m->kcm_keyid, m->kcm_key, m->kcm_keylen);
	default:
		return elem_delete_locked(c, m->kcm_keyid);
	}
}

// ---- key-chain messages ----

namespace {

// The buffer can be swapped while an operation runs, so a header pointer taken from hdr() has to
// be fetched again after anything that may grow it.
struct kc_reply {
	uint8_t *buf;
	uint32_t len;		// bytes
	uint32_t cap;
};

keychain_msghdr *
hdr(kc_reply &r)
{
	return reinterpret_cast<keychain_msghdr *>(r.buf);
}

// Elements of op 7 from offset 80: each wholly within the message.
int
elems_add_locked(keychain *c, const uint8_t *msg, uint32_t len, keychain_msghdr *h)
{
	uint32_t at = HDR;
	for (unsigned i = 0; i < h->kcm_entries; i++) {
		// The fixed part of start, id and length must lie within the message before it is read.
		if (at + 6 > len) {
			kern_log(LOG_ERR, "%s(%d): length too short %d offset %d\n", "keychain_elem_add",
			    __LINE__, int(len), int(at));
			// Reports the id of the cut-off element if that byte is still inside the message,
			// otherwise 0.
			h->kcm_errorid = at + 4 < len ? msg[at + 4] : 0;
			return EINVAL;
		}
		uint32_t start;
		memcpy(&start, msg + at, 4);
		const uint8_t keyid = msg[at + 4], keylen = msg[at + 5];
		// The padding has to be present too: an element at offset 80 with a 20-byte key needs a
		// message of at least 112 bytes.
		if (at + req_stride(keylen) > len || at + 6 + keylen > len) {
			kern_log(LOG_ERR, "%s(%d): length too short %d offset %d\n", "keychain_elem_add",
			    __LINE__, int(len), int(at));
			h->kcm_errorid = keyid;
			return EINVAL;
		}
		if (int e = elem_add_locked(c, start, keyid, msg + at + 6, keylen); e != 0) {
			h->kcm_errorid = keyid;
			return e;
		}
		at += req_stride(keylen);
	}
	return 0;
}

// The elements of a chain in start order with the dump stride.
bool
put_elems_locked(kc_reply &r, const keychain *c)
{
	uint32_t total = 0;
	int order[KEYCHAIN_MAXELEM], n = 0;
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++) {
		if (!c->elem_used[i])
			continue;
		int j = n++;
		// An insertion sort of slot numbers. Slots 0, 1, 2 with starts 300, 100, 200 give the
		// orders 0, then 1 0, then 1 2 0.
		while (j > 0 && start_of(&c->elems[order[j - 1]]) > start_of(&c->elems[i])) {
			order[j] = order[j - 1];
			j--;
		}
		order[j] = i;
		total += dump_stride(c->elems[i].kce_keylen);
	}
	// The total is padded to 8 because the header gives the length in 8-byte units. One 20-byte
	// key takes 28 bytes, rounded to 32, so the reply is 112 bytes; an empty chain keeps the
	// current length.
	const uint32_t need = n > 0 ? HDR + round_up(total, 8) : r.len;
	if (need > r.cap) {
		// key_mtx is held, so the allocation must not sleep.
		auto *b = static_cast<uint8_t *>(malloc(need, M_KEYDB, M_NOWAIT | M_ZERO));
		if (b == nullptr)
			return false;
		memcpy(b, r.buf, r.len);
		// The old buffer is a copy of the request and may contain keys, so it is wiped over its
		// full capacity before it is freed.
		key_wipe(r.buf, r.cap);
		free(r.buf, M_KEYDB);
		r.buf = b;
		r.cap = need;
	}
	uint32_t at = HDR;
	for (int k = 0; k < n; k++) {
		const keychain_elem *e = &c->elems[order[k]];
		uint32_t start = start_of(e);
		memset(r.buf + at, 0, dump_stride(e->kce_keylen));
		memcpy(r.buf + at, &start, 4);
		r.buf[at + 4] = e->kce_keyid;
		r.buf[at + 5] = e->kce_keylen;
		memcpy(r.buf + at + 6, e->kce_key, e->kce_keylen);
		at += dump_stride(e->kce_keylen);
	}
	hdr(r)->kcm_entries = uint16_t(n);
	r.len = need;
	return true;
}

void
fill_chain(keychain_msghdr *h, const keychain *c)
{
	h->kcm_tolerance = c->tolerance;
	h->kcm_flags = c->flags;
}

// The chain after the given name in byte order, the first for "".
keychain *
chain_after_locked(const char *name)
{
	char key[KEYCHAIN_NAMEFIELD];
	name_key(name, KEYCHAIN_NAMELEN, key);
	keychain *best = nullptr;
	for (keychain &c : key_chains) {
		// The given name is only a position in the order, so a walk goes on even if that chain has
		// been deleted in between. With chains a, b and c, both "a" and a vanished "aa" lead to b.
		if (!c.used || (key[0] != '\0' && memcmp(c.name, key, sizeof key) <= 0))
			continue;
		if (best == nullptr || memcmp(c.name, best->name, sizeof key) < 0)
			best = &c;
	}
	return best;
}

// The operations of a key-chain message; each answers in r (the request's
// copy) and gives its errno.

int
keychain_delete(keychain *c)
{
	chain_delete_locked(c);
	return 0;
}

int
keychain_update(keychain *c, const keychain_msghdr *h)
{
	c->tolerance = h->kcm_tolerance;
	return 0;
}

int
keychain_flush()
{
	for (keychain &c : key_chains)
		if (c.used)
			chain_delete_locked(&c);
	return 0;
}

// Removes only the keys: the chain keeps its name, tolerance and references.
int
keychain_elem_flush(keychain *c)
{
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++)
		if (c->elem_used[i])
			elem_clear(c, i);
	return 0;
}

int
keychain_get_entries(kc_reply &r, const keychain *c)
{
	// The header is filled in first, as put_elems_locked copies it along when it moves to a larger
	// buffer.
	fill_chain(hdr(r), c);
	return put_elems_locked(r, c) ? 0 : ENOBUFS;
}

// The chain after name in name order (the first for an empty name), or
// the name field cleared when there is none.
int
keychain_get_next_entries(kc_reply &r, const char *name)
{
	keychain_msghdr *h = hdr(r);
	keychain *c = chain_after_locked(name);
	if (c == nullptr) {
		memset(r.buf + offsetof(keychain_msghdr, kcm_keychain), 0, 42);
		h->kcm_entries = 0;
		return 0;
	}
	memcpy(h->kcm_keychain, c->name, KEYCHAIN_NAMEFIELD);
	return keychain_get_entries(r, c);
}

int
keychain_elem_delete(keychain *c, const uint8_t *msg, uint32_t len, keychain_msghdr *h)
{
	const uint32_t n = h->kcm_entries;
	// The ids form a byte array that begins inside the header, so asking for the header plus n
	// bytes keeps each read within the message.
	if (len < HDR + n) {
		kern_log(LOG_ERR, "%s(%d): keychain %s len %d too short need %zu \n",
		    "keychain_elem_delete", __LINE__, c->name, int(len), size_t(HDR + n));
		return EINVAL;
	}
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t id = msg[offsetof(keychain_msghdr, kcm_keyid) + i];
		if (int e = elem_delete_locked(c, id); e != 0) {
			h->kcm_errorid = id;
			return e;
		}
	}
	return 0;
}

int
keychain_elem_get(kc_reply &r, const keychain *c, uint32_t len)
{
	keychain_msghdr *h = hdr(r);
	if (len <= HDR) {
		kern_log(LOG_ERR, "%s(%d): keychain %s len %d too short need %zu \n",
		    "keychain_elem_get", __LINE__, c->name, int(len), size_t(HDR + 1));
		return EINVAL;
	}
	h->kcm_entries = 0;
	// Set ahead of the lookup, so that an ENOENT answer names the id that was not found; success
	// clears it again below.
	h->kcm_errorid = h->kcm_keyid;
	int i = elem_index_byid(c, h->kcm_keyid);
	if (i < 0)
		return ENOENT;
	const keychain_elem *e = &c->elems[i];
	// With a 20-byte key this is 80 + 8 + 20 = 108, rounded up to 112.
	const uint32_t need = round_up(HDR + 8 + e->kce_keylen, 8);
	if (need > r.cap) {
		auto *b = static_cast<uint8_t *>(malloc(need, M_KEYDB, M_NOWAIT | M_ZERO));
		if (b == nullptr)
			return ENOBUFS;
		memcpy(b, r.buf, HDR);
		key_wipe(r.buf, r.cap);
		free(r.buf, M_KEYDB);
		r.buf = b;
		r.cap = need;
		// The old header went with the old buffer. The element pointer stays good, since it points
		// into the chain.
		h = hdr(r);
	}
	h->kcm_entries = 1;
	h->kcm_errorid = 0;
	fill_chain(h, c);
	uint32_t start = start_of(e);
	memset(r.buf + HDR, 0, need - HDR);
	memcpy(r.buf + HDR, &start, 4);
	r.buf[HDR + 4] = e->kce_keyid;
	r.buf[HDR + 5] = e->kce_keylen;
	memcpy(r.buf + HDR + 6, e->kce_key, e->kce_keylen);
	r.len = need;
	return 0;
}

int
parse_locked(const uint8_t *msg, uint32_t len, kc_reply &r)
{
	keychain_msghdr *h = hdr(r);
	// Reading the header before the length test is possible because keychain_parse allocates at
	// least a full zeroed header, even for a shorter message.
	if (h->kcm_version != 2)
		return EPROTONOSUPPORT;
	const uint32_t op = h->kcm_op;
	if (op == 0 || op == 5 || op > KEYCHAIN_GET_NEXT_ENTRIES)
		return EOPNOTSUPP;
	if (len < HDR)
		return EINVAL;
	char name[KEYCHAIN_NAMEFIELD];
	name_key(h->kcm_keychain, KEYCHAIN_NAMELEN, name);
	// Add, flush and get-next come before the lookup because they do not need an existing chain.
	if (op == KEYCHAIN_ADD)
		return name[0] != '\0' ? chain_add_locked(name, h->kcm_tolerance) : EINVAL;
	if (op == KEYCHAIN_FLUSH)
		return keychain_flush();
	if (op == KEYCHAIN_GET_NEXT_ENTRIES)
		return keychain_get_next_entries(r, name);
	keychain *c = chain_find_locked(name, KEYCHAIN_NAMELEN);
	if (c == nullptr) {
		// For these two a missing chain is logged but not an error: the answer is the request's
		// header with errno 0.
		if (op == KEYCHAIN_GET_ENTRIES || op == KEYCHAIN_ELEM_FLUSH) {
			(void)not_found("keychain_parse", __LINE__, name);
			return 0;
		}
		return not_found("keychain_parse", __LINE__, name);
	}
	switch (op) {
	case KEYCHAIN_DELETE:
		return keychain_delete(c);
	case KEYCHAIN_UPDATE:
		return keychain_update(c, h);
	case KEYCHAIN_GET_ENTRIES:
		return keychain_get_entries(r, c);
	case KEYCHAIN_ELEM_ADD:
		return elems_add_locked(c, msg, len, h);
	case KEYCHAIN_ELEM_DELETE:
		return keychain_elem_delete(c, msg, len, h);
	case KEYCHAIN_ELEM_FLUSH:
		return keychain_elem_flush(c);
	default:	// KEYCHAIN_ELEM_GET
		return keychain_elem_get(r, c, len);
	}
}

} // namespace

// On return *reply is null only if the first allocation failed; a refused operation still yields a
// reply carrying its errno. The caller owns the reply and gives it back to keychain_reply_free.
int
keychain_parse(const uint8_t *msg, uint32_t len, uint32_t pid, uint8_t **reply,
    uint32_t *reply_len)
{
	*reply = nullptr;
	*reply_len = 0;
	const uint32_t cap = len > HDR ? len : HDR;
	kc_reply r = {static_cast<uint8_t *>(malloc(cap, M_KEYDB, M_NOWAIT | M_ZERO)), 0, cap};
	if (r.buf == nullptr)
		return ENOBUFS;
	memcpy(r.buf, msg, len);
	hdr(r)->kcm_pid = pid;
	// Answers are the header alone unless an operation says otherwise.
	r.len = len < HDR ? len : HDR;
	int result;
	{
		mtx_guard g(&key_mtx);
		result = parse_locked(msg, len, r);
	}
	// Key bytes of the request past the answer go.
	key_wipe(r.buf + r.len, r.cap - r.len);
	// The header is fetched anew, as the operation may have moved the buffer. A 112-byte answer
	// has length 14.
	hdr(r)->kcm_errno = uint8_t(result);
	hdr(r)->kcm_len = uint16_t(r.len / 8);
	*reply = r.buf;
	*reply_len = r.len;
	return result;
}

void
keychain_reply_free(uint8_t *reply, uint32_t len)
{
	if (reply == nullptr)
		return;
	// Wiping len bytes is enough, because keychain_parse has already cleared what lies past the
	// answer.
	key_wipe(reply, len);
	free(reply, M_KEYDB);
}

} // namespace kernel
