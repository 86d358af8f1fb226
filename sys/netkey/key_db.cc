// The PF_KEY SA database. Lists are short and singly linked; the SPI hash
// keeps the per-packet and per-segment lookups off the long lists.

#include "netkey/key_db.h"

#include "netipsec/ipsec_log.h"
#include "netkey/key_list.h"
#include "netkey/key_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {
// Keeps the SAs and the heads that group them by address pair, protocol and mode. Each SA hangs on
// three lists at once: all SAs, the hash bucket of its SPI, and its head's list for its state;
// key_newsav enters it in all three and key_delsav takes it out. State and SPI choose the list, so
// after creation they change only through key_sa_chgstate and key_setspi. An SA lives by its
// reference count: the database holds one reference, key_allocsa adds one per user, and the last
// key_freesav deletes it. key_timehandler_sa ages SAs from LARVAL or MATURE towards DEAD.
MALLOC_DEFINE(M_KEYDB, "mkey", "PF_KEY databases");
}

namespace kernel::keydb {

key_tunables key_tun;

namespace {

secashead *sahtree;
secasvar *satailq;
secasvar *spihash[KEY_SPIHASH];
uint32_t sav_id_counter;

constexpr uint8_t MSG_GETSPI = 1, MSG_ADD = 3;
// Earlier entries are preferred. A state missing from an order ranks at the order's length, which
// the lookups use as their starting bound, so such an SA is never picked.
constexpr uint8_t order_valid_old[] = {SADB_SASTATE_DYING, SADB_SASTATE_MATURE};
constexpr uint8_t order_valid_new[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING};
constexpr uint8_t order_alive[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING, SADB_SASTATE_LARVAL};

// Folds the high half into the low one so that both affect the bucket: 0x00030001 is masked as
// 0x00030002. The mask needs KEY_SPIHASH to be a power of two.
unsigned
spi_bucket(uint32_t spi)
{
	return (spi ^ (spi >> 16)) & (KEY_SPIHASH - 1);
}

const uint8_t *
valid_order()
{
	return key_tun.preferred_oldsa ? order_valid_old : order_valid_new;
}

// Rank of state within an order; the order's length when not in it.
int
rank(const uint8_t *order, int n, uint8_t state)
{
	for (int i = 0; i < n; i++)
		if (order[i] == state)
			return i;
	return n;
}


// Takes the pointer by reference and nulls it, so a second call does nothing. The length must
// still be the allocated one here; callers reset it afterwards.
void
free_zeroed(uint8_t *&p, size_t len)
{
	if (p != nullptr) {
		key_wipe(p, len);
		free(p, M_KEYDB);
		p = nullptr;
	}
}

// Needs a count of zero or less. The unlinking relies on state, spi and the link fields, so all of
// it must come before the final wipe.
void
key_delsav(secasvar *sav)
{
	if (sav->refcnt > 0)
		panic("key_delsav: called with positive refcnt %d.", sav->refcnt);
	if (sav->sah != nullptr)
		key_unlink(&sav->sah->savtree[sav->state], sav, &secasvar::state_next);
	key_unlink(&spihash[spi_bucket(sav->spi)], sav, &secasvar::hash_next);
	key_clear_saval(sav);
	free_zeroed(sav->sched, sav->schedlen);
	free_zeroed(sav->iv, sav->ivlen);
	free(sav->lft_c, M_KEYDB);
	key_unlink(&satailq, sav, &secasvar::all_next);
	key_wipe(sav, sizeof *sav);
	free(sav, M_KEYDB);
}

} // namespace

// Equality of socket addresses: IPv4 (16 bytes) and IPv6 (28 bytes) by
// their fields, ports only when asked; others over all their bytes.
bool
key_sockaddr_eq(const uint8_t *a, const uint8_t *b, bool ports)
{
	if (a[0] != b[0] || a[1] != b[1])
		return false;
	if (a[0] == 16) {
		if (ports && memcmp(a + 2, b + 2, 2) != 0)
			return false;
		return memcmp(a + 4, b + 4, 4) == 0;
	}
	if (a[0] == 28) {
		if (ports && memcmp(a + 2, b + 2, 2) != 0)
			return false;
		return memcmp(a + 24, b + 24, 4) == 0 && memcmp(a + 8, b + 8, 16) == 0;
	}
	// The bound stops a large length byte from carrying memcmp past the address buffer. Two
	// addresses of length 0 and the same family compare equal.
	return a[0] <= KEY_SOCKADDR_MAX && memcmp(a, b, a[0]) == 0;
}

// Drops keys, IV, replay window and the hard and soft limits, but leaves lft_c, so the usage
// counters survive.
void
key_clear_saval(secasvar *sav)
{
	free_zeroed(sav->key_auth, sav->key_auth_len);
	free_zeroed(sav->key_enc, sav->key_enc_len);
	sav->key_auth_len = sav->key_enc_len = 0;
	free_zeroed(sav->iv, sav->ivlen);
	sav->ivlen = 0;
	if (sav->replay != nullptr) {
		free(sav->replay->bitmap, M_KEYDB);
		free(sav->replay, M_KEYDB);
		sav->replay = nullptr;
	}
	free(sav->lft_h, M_KEYDB);
	free(sav->lft_s, M_KEYDB);
	sav->lft_h = sav->lft_s = nullptr;
}

namespace {

// Places a new SA in the list of all SAs under a fresh nonzero id.
void
link_with_id(secasvar *sav)
{
again:
	if (++sav_id_counter == 0)
		sav_id_counter = 1;
	secasvar *after = nullptr;
	for (secasvar *s = satailq; s != nullptr; s = s->all_next) {
		// The id is taken: the walk restarts from the head, since the entries already passed were
		// compared with the old number.
		if (s->id == sav_id_counter)
			goto again;
		secasvar *n = s->all_next;
		if (n == nullptr)
			break;
		if (s->id < sav_id_counter && n->id > sav_id_counter) {
			after = s;
			break;
		}
		// Fills the first gap met, even when the counter is far beyond it. With ids 1, 2, 5 and
		// the counter at 6, the gap after 2 resets the counter to 3 and the SA goes between 2 and
		// 5.
		if (s->id + 1 < n->id) {
			sav_id_counter = s->id + 1;
			after = s;
			break;
		}
	}
	sav->id = sav_id_counter;
	if (after != nullptr) {
		sav->all_next = after->all_next;
		after->all_next = sav;
		return;
	}
	secasvar **p = &satailq;
	while (*p != nullptr)
		p = &(*p)->all_next;
	*p = sav;
}

// Relies on state_next being null, as it is in the zeroed SA from key_newsav; otherwise the list
// would not end at sav.
void
append_state(secasvar *sav)
{
	secasvar **p = &sav->sah->savtree[sav->state];
	while (*p != nullptr)
		p = &(*p)->state_next;
	*p = sav;
}

} // namespace

uint16_t
key_satype2proto(uint8_t satype)
{
	switch (satype) {
	case 0: return IPSEC_PROTO_ANY;
	case 2: return 51;
	case 3: return 50;
	case 9: return 108;
	case 11: return 6;
	default: return 0;
	}
}

// The arguments are not interchangeable: for mode_reqid, a is the stored index and b the request.
// A request with reqid 0 matches a stored 5, but a request for 5 does not match a stored 0. A
// stored mode of IPSEC_MODE_ANY fits every request.
bool
key_cmpsaidx(const secasindex *a, const secasindex *b, saidx_cmp kind)
{
	if (a->proto != b->proto || strncmp(a->name, b->name, KEY_SANAME_LEN) != 0)
		return false;
	switch (kind) {
	case saidx_cmp::exact:
		return a->mode == b->mode && a->reqid == b->reqid && a->src[0] == b->src[0] &&
		    a->dst[0] == b->dst[0] && a->src[0] <= KEY_SOCKADDR_MAX &&
		    a->dst[0] <= KEY_SOCKADDR_MAX && memcmp(a->src, b->src, a->src[0]) == 0 &&
		    memcmp(a->dst, b->dst, a->dst[0]) == 0;
	case saidx_cmp::mode_reqid:
		if (b->reqid != 0 && a->reqid != b->reqid)
			return false;
		if (a->mode != IPSEC_MODE_ANY && a->mode != b->mode)
			return false;
		[[fallthrough]];
	case saidx_cmp::head:
		return key_sockaddr_eq(a->src, b->src, false) && key_sockaddr_eq(a->dst, b->dst, false);
	}
	return false;
}

secashead *
key_newsah(const secasindex *saidx)
{
	auto *sah = static_cast<secashead *>(malloc(sizeof(secashead), M_KEYDB, M_NOWAIT | M_ZERO));
	if (sah == nullptr)
		return nullptr;
	sah->saidx = *saidx;
	sah->saidx.name[KEY_SANAME_LEN - 1] = '\0';
	sah->state = SAH_MATURE;
	// New heads go in front, so key_getsah finds the latest of several matching ones.
	sah->next = sahtree;
	sahtree = sah;
	return sah;
}

// Checks every SA before deleting the first, so a head with a referenced SA stays whole and false
// is returned; key_timehandler_sa tries again on its next run.
bool
key_delsah(secashead *sah)
{
	for (secasvar *l : sah->savtree)
		for (secasvar *s = l; s != nullptr; s = s->state_next)
			if (s->refcnt > 0)
				return false;
	// key_delsav unlinks the SA from this very list, which moves l on to the next one.
	for (secasvar *&l : sah->savtree)
		while (l != nullptr)
			key_delsav(l);
	key_unlink(&sahtree, sah, &secashead::next);
	free(sah, M_KEYDB);
	return true;
}

secashead *
key_getsah(const secasindex *saidx)
{
	for (secashead *h = sahtree; h != nullptr; h = h->next)
		if (h->state != SAH_DEAD && key_cmpsaidx(&h->saidx, saidx, saidx_cmp::mode_reqid))
			return h;
	return nullptr;
}

// sah must not be null. On success the SA is LARVAL and its single reference is the database's,
// not the caller's; kill_sav drops it.
int
key_newsav(uint8_t msgtype, uint32_t spi, uint32_t seq, uint32_t pid, uint8_t authkeytype,
    secashead *sah, uint64_t now, secasvar **out)
{
	if (msgtype != MSG_GETSPI && msgtype != MSG_ADD)
		return EINVAL;
	auto *sav = static_cast<secasvar *>(malloc(sizeof(secasvar), M_KEYDB, M_NOWAIT | M_ZERO));
	auto *lft = static_cast<key_lifetime *>(malloc(sizeof(key_lifetime), M_KEYDB, M_NOWAIT | M_ZERO));
	if (sav == nullptr || lft == nullptr) {
		free(sav, M_KEYDB);
		free(lft, M_KEYDB);
		return ENOBUFS;
	}
	lft->len = sizeof(key_lifetime) / 8;
	lft->exttype = 2;	// current
	lft->addtime = now;
	sav->lft_c = lft;
	// A GETSPI entry is hashed under 0 whatever spi was passed; key_setspi moves it to its real
	// bucket.
	sav->spi = msgtype == MSG_GETSPI ? 0 : spi;
	sav->seq = seq;
	sav->pid = pid;
	sav->authkeytype = authkeytype;
	sav->created = now;
	sav->refcnt = 1;
	sav->state = SADB_SASTATE_LARVAL;
	sav->sah = sah;
	link_with_id(sav);
	unsigned b = spi_bucket(sav->spi);
	sav->hash_next = spihash[b];
	spihash[b] = sav;
	append_state(sav);
	*out = sav;
	return 0;
}

void
key_sa_chgstate(secasvar *sav, uint8_t state)
{
	if (sav->state == state)
		return;
	// Must run before state changes, because the old state names the list that holds the SA.
	key_unlink(&sav->sah->savtree[sav->state], sav, &secasvar::state_next);
	sav->state = state;
	sav->state_next = sav->sah->savtree[state];
	sav->sah->savtree[state] = sav;
}

void
key_setspi(secasvar *sav, uint32_t spi)
{
	// The old SPI still has to be in place here to find the bucket being left.
	key_unlink(&spihash[spi_bucket(sav->spi)], sav, &secasvar::hash_next);
	sav->spi = spi;
	unsigned b = spi_bucket(spi);
	sav->hash_next = spihash[b];
	spihash[b] = sav;
}

void
key_freesav(secasvar *sav)
{
	if (sav == nullptr)
		panic("key_freesav: NULL pointer is passed.");
	if (--sav->refcnt <= 0) {
		sav->refcnt = 0;
		key_delsav(sav);
	}
}

int
key_setkey(secasvar *sav, bool auth, const uint8_t *ext, uint16_t len)
{
	// The copy is made before the old key is wiped, so a failed allocation leaves the SA with its
	// old key.
	auto *copy = static_cast<uint8_t *>(malloc(len, M_KEYDB, M_NOWAIT));
	if (copy == nullptr)
		return ENOBUFS;
	memcpy(copy, ext, len);
	uint8_t *&key = auth ? sav->key_auth : sav->key_enc;
	uint16_t &klen = auth ? sav->key_auth_len : sav->key_enc_len;
	free_zeroed(key, klen);
	key = copy;
	klen = len;
	return 0;
}

// Reuses an existing record. A zero addtime or bytes means no such limit, as key_timehandler_sa
// skips zeros.
int
key_setlifetime(secasvar *sav, bool hard, uint64_t addtime, uint64_t bytes)
{
	key_lifetime *&l = hard ? sav->lft_h : sav->lft_s;
	if (l == nullptr) {
		l = static_cast<key_lifetime *>(malloc(sizeof(key_lifetime), M_KEYDB, M_NOWAIT | M_ZERO));
		if (l == nullptr)
			return ENOBUFS;
	}
	l->len = sizeof(key_lifetime) / 8;
	l->exttype = hard ? 3 : 4;
	l->addtime = addtime;
	l->bytes = bytes;
	return 0;
}

// Returns the best usable SA with a reference added, which the caller gives back through
// key_freesav, or null. The source address is not compared. Among equal ranks the SA hashed last
// wins.
secasvar *
key_allocsa(int family, const uint8_t *src, const uint8_t *dst, uint16_t proto, uint32_t spi,
    const char *name)
{
	if (src == nullptr || dst == nullptr || name == nullptr)
		panic("key_allocsa: NULL pointer is passed.");
	const uint8_t *order = valid_order();
	secasvar *best = nullptr;
	int best_rank = 2;
	for (secasvar *s = spihash[spi_bucket(spi)]; s != nullptr; s = s->hash_next) {
		const secasindex &x = s->sah->saidx;
		if (s->spi != spi || x.proto != proto)
			continue;
		if (family != 2 && family != 28) {
			ipseclog(LOG_DEBUG, "key_allocsa: unknown address family=%d.\n", family);
			continue;
		}
		if (x.src[1] != family || x.dst[1] != family)
			continue;
		int r = rank(order, 2, s->state);
		if (r >= best_rank)
			continue;
		const uint8_t *d = family == 2 ? x.dst + 4 : x.dst + 8;
		if (memcmp(d, dst, family == 2 ? 4 : 16) != 0 ||
		    (family == 28 && memcmp(x.dst + 24, "\0\0\0\0", 4) != 0))
			continue;
		if (strncmp(s->name, name, KEY_SANAME_LEN) != 0)
			continue;
		best = s;
		best_rank = r;
	}
	if (best != nullptr)
		best->refcnt++;
	return best;
}

// Adds no reference, unlike key_allocsa, and also finds LARVAL SAs, though only when no MATURE or
// DYING one matches.
secasvar *
key_getsavbyspi(secashead *sah, uint32_t spi)
{
	secasvar *best = nullptr;
	int best_rank = 3;
	for (secasvar *s = spihash[spi_bucket(spi)]; s != nullptr; s = s->hash_next) {
		if (s->spi != spi || s->sah != sah)
			continue;
		int r = rank(order_alive, 3, s->state);
		if (r < best_rank) {
			best = s;
			best_rank = r;
		}
	}
	return best;
}

// DEAD SAs do not count, so an SPI is free again even while a user still holds its old SA.
bool
key_spi_used(uint32_t spi)
{
	for (secasvar *s = spihash[spi_bucket(spi)]; s != nullptr; s = s->hash_next)
		if (s->spi == spi && s->state != SADB_SASTATE_DEAD)
			return true;
	return false;
}

void
key_sa_recordxfer(secasvar *sav, uint32_t len, uint64_t now)
{
	sav->lft_c->bytes += len;
	sav->lft_c->allocations++;
	// A nonzero usetime also marks the SA as used, which decides its fate at soft expiry.
	sav->lft_c->usetime = now;
}

namespace {

// Makes the SA DEAD and drops the database's reference.
void
kill_sav(secasvar *sav)
{
	// The state changes first, since key_freesav may free the SA. If a user still holds it, it
	// waits on the DEAD list.
	key_sa_chgstate(sav, SADB_SASTATE_DEAD);
	key_freesav(sav);
}

} // namespace

// Hard limits are read only for DYING SAs, so soft expiry comes first. Ages are unsigned
// differences, so now must not lie before created. Limits must be exceeded: with larval_lifetime
// 30, an SA created at 1000 survives 1030 and goes at 1031.
void
key_timehandler_sa(uint64_t now, void (*expire)(secasvar *))
{
	secashead *next;
	for (secashead *sah = sahtree; sah != nullptr; sah = next) {
		next = sah->next;
		if (sah->state == SAH_DEAD) {
			key_delsah(sah);
			continue;
		}
		secasvar *n;
		for (secasvar *s = sah->savtree[SADB_SASTATE_LARVAL]; s != nullptr; s = n) {
			n = s->state_next;
			if (now - s->created > uint64_t(key_tun.larval_lifetime))
				kill_sav(s);
		}
		for (secasvar *s = sah->savtree[SADB_SASTATE_MATURE]; s != nullptr; s = n) {
			n = s->state_next;
			const key_lifetime *soft = s->lft_s;
			if (soft == nullptr)
				continue;
			if (soft->addtime != 0 && now - s->created > soft->addtime) {
				// An SA that never carried traffic is dropped without an expire message, not moved
				// to DYING.
				if (s->lft_c->usetime == 0) {
					kill_sav(s);
				} else {
					key_sa_chgstate(s, SADB_SASTATE_DYING);
					if (expire != nullptr)
						expire(s);
				}
			} else if (soft->bytes != 0 && soft->bytes < s->lft_c->bytes) {
				key_sa_chgstate(s, SADB_SASTATE_DYING);
				if (expire != nullptr)
					expire(s);
			}
		}
		// SAs moved to DYING just above are on this list already and can reach their hard limit in
		// the same run.
		for (secasvar *s = sah->savtree[SADB_SASTATE_DYING]; s != nullptr; s = n) {
			n = s->state_next;
			const key_lifetime *hard = s->lft_h;
			if (hard == nullptr)
				continue;
			if ((hard->addtime != 0 && now - s->created > hard->addtime) ||
			    (hard->bytes != 0 && hard->bytes < s->lft_c->bytes))
				kill_sav(s);
		}
		for (secasvar *s = sah->savtree[SADB_SASTATE_DEAD]; s != nullptr; s = s->state_next)
			if (s->state != SADB_SASTATE_DEAD)
				ipseclog(LOG_DEBUG, "key_timehandler: invalid sav->state (queue: %u SA: %u): kill it anyway\n",
				    unsigned(SADB_SASTATE_DEAD), unsigned(s->state));
	}
}

// Heads are only marked DEAD, which hides them from key_getsah; key_timehandler_sa frees them
// later, once no SA is held.
void
key_flush_sa(uint16_t proto)
{
	for (secashead *sah = sahtree; sah != nullptr; sah = sah->next) {
		if (proto != IPSEC_PROTO_ANY && sah->saidx.proto != proto)
			continue;
		for (uint8_t st : order_alive) {
			secasvar *n;
			for (secasvar *s = sah->savtree[st]; s != nullptr; s = n) {
				// Saved first because kill_sav relinks the SA into the DEAD list or frees it.
				n = s->state_next;
				kill_sav(s);
			}
		}
		sah->state = SAH_DEAD;
	}
}

// Stops when fn returns false. DEAD heads are visited too, and fn must not free its head, whose
// next is read afterwards.
void
key_foreach_sah(bool (*fn)(secashead *, void *), void *arg)
{
	for (secashead *h = sahtree; h != nullptr; h = h->next)
		if (!fn(h, arg))
			return;
}

int
key_sa_count()
{
	int n = 0;
	for (secasvar *s = satailq; s != nullptr; s = s->all_next)
		n++;
	return n;
}

} // namespace kernel::keydb
