// The SA cookies of an IPsec family, the lookups the encryption-services
// module and the SA database make through them, the family's counters
// and the SA report's replication items.

#include "netinet/ipsec/in_ipsec.h"

#include "net/if_gen.h"
#include "net/route/route_families.h"
#include "net/ipsec/ipsec_sadb.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a singly linked list of SA cookie records on each IPsec family, sorted by ascending cookie
// id, and answers queries from it. Binding an SA copies its identity into a record, and lookups go
// from SA to cookie id or from cookie id back to a live SA through the SA index. The counter
// update and the replication report instead read the family's next hops, whose rewrite bytes carry
// the cookies. Nothing here locks, so callers must hold Giant.
MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint32_t REP_KIND = 3;
enum : uint32_t { REP_ENCRYPT = 0, REP_DECRYPT = 1, REP_PASS = 2, REP_CRYPTO = 3,
	REP_COOKIE = 4 };

// The cookie id and the destination are not compared, so an SA is recognised by direction, SPI,
// protocol and index alone. Any nonzero is_encrypt counts as outbound.
bool
cookie_is_sa(const ipsec_sadb_cookie *c, const ipsec_sadb_entry *sa, int is_encrypt)
{
	return c->is_encrypt == uint8_t(is_encrypt != 0) && c->spi == sa->sadbe_spi &&
	    c->proto == sa->sadbe_proto && c->sa_index == sa->sadbe_index;
}

// The cookie is the first two rewrite bytes, big-endian: 0x01 0x04 gives 260. The next hop must be
// an ipsec_rnh, since the cast reads past the plain rnh.
uint16_t
rewrite_cookie(const rnh *nh)
{
	if (nh == nullptr)
		return IPSEC_NO_COOKIE;
	return be16_get(ipsec_rnh_of(const_cast<rnh *>(nh))->rewrite);
}

uint32_t
nh_index(const rnh *nh)
{
	return nh != nullptr ? nh->rnh_index : 0;
}

} // namespace

int
ipsec_if_set_sadb_cookie(iff *f, const ipsec_sadb_entry *sa, int is_encrypt)
{
	auto *c = static_cast<ipsec_sadb_cookie *>(malloc(sizeof(ipsec_sadb_cookie), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	// Nothing is linked yet, so a failed allocation leaves the list as it was.
	if (c == nullptr)
		return ENOMEM;
	// The copy is capped at the 16 bytes of dst; a shorter address leaves the zeroed tail.
	memcpy(c->dst, sa->sadbe_dst, sa->dst_len < sizeof c->dst ? sa->dst_len : sizeof c->dst);
	c->spi = sa->sadbe_spi;
	c->proto = sa->sadbe_proto;
	c->sa_index = sa->sadbe_index;
	c->cookie_id = sa->sadbe_cookie;
	c->is_encrypt = is_encrypt != 0;
	// After the last record whose id is not greater.
	ipsec_sadb_cookie **at = &ipsec_iff_of(f)->cookies;
	while (*at != nullptr && (*at)->cookie_id <= c->cookie_id)
		at = &(*at)->next;
	c->next = *at;
	*at = c;
	return 0;
}

// Matches on the cookie id the SA holds now, so the SA must still carry it when this runs. The
// direction is ignored, only the first match goes, and a missing record also returns 0.
int
ipsec_if_delete_sadb_cookie(iff *f, const ipsec_sadb_entry *sa, int)
{
	for (ipsec_sadb_cookie **at = &ipsec_iff_of(f)->cookies; *at != nullptr;
	    at = &(*at)->next)
		if ((*at)->cookie_id == sa->sadbe_cookie) {
			ipsec_sadb_cookie *c = *at;
			*at = c->next;
			free(c, M_IFFAMILY);
			break;
		}
	return 0;
}

uint16_t
ipsec_if_get_sadb_cookie_id(iff *f, const ipsec_sadb_entry *sa, int is_encrypt)
{
	for (ipsec_sadb_cookie *c = ipsec_iff_of(f)->cookies; c != nullptr; c = c->next)
		if (cookie_is_sa(c, sa, is_encrypt))
			return c->cookie_id;
	return IPSEC_NO_COOKIE;
}

int
ipsec_if_get_sadb_cookie_mate(iff *f, int is_encrypt, uint16_t *cookie_id)
{
	// An outbound SA wants the lone half of a pair whose decrypt cookie
	// (odd) is taken, an inbound one the lone encrypt cookie (even).
	const uint16_t want = is_encrypt ? 1 : 0;
	for (ipsec_sadb_cookie *c = ipsec_iff_of(f)->cookies; c != nullptr;) {
		const uint16_t next = c->next != nullptr ? c->next->cookie_id : IPSEC_NO_COOKIE;
		// Ascending order puts 2k right before 2k+1, and only such a pair differs in just the
		// lowest bit. With ids 4, 5, 8 the first step skips 4 and 5, then 8 is alone: an inbound
		// SA gets 8, an outbound one gets 0 and an untouched cookie_id.
		if ((next ^ c->cookie_id) == 1) {
			c = c->next->next;	// a complete pair
			continue;
		}
		if ((c->cookie_id & 1) == want) {
			*cookie_id = c->cookie_id;
			return 1;
		}
		c = c->next;
	}
	return 0;
}

ipsec_sadb_entry *
ipsec_get_sadb_entry_from_iff(iff *f, uint16_t cookie_id, int is_encrypt)
{
	if (!ipsec_iff_is(f))
		return nullptr;
	for (ipsec_sadb_cookie *c = ipsec_iff_of(f)->cookies; c != nullptr; c = c->next) {
		if (c->cookie_id != cookie_id || c->is_encrypt != uint8_t(is_encrypt != 0))
			continue;
		ipsec_sadb_entry *sa = ipsec_sadb_by_index(c->sa_index);
		// The record holds an index and not a pointer, so an SA that no longer resolves is passed
		// over.
		if (sa == nullptr)
			continue;
		// An encrypt lookup accepts every direction except inbound.
		if (is_encrypt ? sa->sadbe_dir != SADB_DIR_IN : sa->sadbe_dir == SADB_DIR_IN)
			return sa;
	}
	return nullptr;
}

// Yields cookie ids taken from the next hops, not SA table indexes. Both outputs are set before
// the checks, so they hold IPSEC_NO_COOKIE for a family of another kind. Only the first decrypt
// next hop is consulted.
void
ipsec_get_sa_index_from_iff(iff *f, uint16_t *encrypt_cookie, uint16_t *decrypt_cookie)
{
	*encrypt_cookie = IPSEC_NO_COOKIE;
	*decrypt_cookie = IPSEC_NO_COOKIE;
	if (!ipsec_iff_is(f) || f->iff_af != AF_INET_RT)
		return;
	*encrypt_cookie = rewrite_cookie(ipsec_iff_of(f)->encrypt_nh);
	*decrypt_cookie = rewrite_cookie(ipsec_iff_of(f)->decrypt_nh[0]);
}

tunnel_cookie *
ipsec_get_tunnel_from_iff(iff *f)
{
	return ipsec_iff_is(f) ? &ipsec_iff_of(f)->tunnel : nullptr;
}

void
ipsec_update_iff_sa_info(ifl *l, const ipsec_sa_counters *c, uint16_t encrypt_cookie,
    uint16_t decrypt_cookie, int kind)
{
	for (iff *f = l != nullptr ? l->ifl_families : nullptr; f != nullptr; f = f->iff_next) {
		if (f->iff_af != AF_INET_RT || !ipsec_iff_is(f))
			continue;
		ipsec_iff_sa_info *info = ipsec_iff_of(f)->sa_info;
		if (info == nullptr)
			continue;
		if (kind == IPSEC_STATS_GET || kind == IPSEC_STATS_GETNEXT) {
			if (c == nullptr)
				return;
			uint16_t enc, dec;
			ipsec_get_sa_index_from_iff(f, &enc, &dec);
			// Each direction is matched separately, so one call may update only the transmit count
			// or only the receive and failure counts.
			if (enc == encrypt_cookie)
				info->tx_count = c->tx_count;
			if (dec == decrypt_cookie) {
				info->rx_count = c->rx_count;
				info->fail_count = c->fail_count;
			}
		} else if (kind == IPSEC_STATS_CLEAR) {
			// Clearing records the current failure count as a baseline and leaves the running
			// count alone; c may be null here.
			info->fail_count_clear = info->fail_count;
		}
	}
}

uint32_t
ipsec_sadb_rep_info(const ipsec_sadb_entry *sa, if_info *info, uint8_t *type)
{
	// Slots are fixed by role and start zeroed, so those that do not apply to this SA stay zero
	// and the item count is constant.
	if_obj_entry items[IPSEC_REP_ITEMS] = {};
	iff *f = sadbe_iff(sa);
	if (ipsec_iff_is(f)) {
		ipsec_iff *x = ipsec_iff_of(f);
		if (sa->sadbe_dir == SADB_DIR_OUT) {
			items[REP_ENCRYPT] = {REP_KIND, REP_ENCRYPT, nh_index(x->encrypt_nh)};
			items[REP_CRYPTO] = {REP_KIND, REP_CRYPTO, nh_index(x->crypto_nh)};
		} else if (sa->sadbe_dir == SADB_DIR_IN) {
			items[REP_DECRYPT] = {REP_KIND, REP_DECRYPT, nh_index(x->decrypt_nh[0])};
		} else {
			// A pass-through next hop shares the encrypt_nh field, so the direction decides which
			// slot reports it.
			items[REP_PASS] = {REP_KIND, REP_PASS, nh_index(x->encrypt_nh)};
		}
		if (sa->sadbe_mode == SADB_MODE_TUNNEL)
			items[REP_COOKIE] = {REP_KIND, REP_COOKIE, sa->sadbe_cookie};
	}
	const uint32_t n = if_info_obj_index(info, IPSEC_REP_ITEMS, items, 0);
	if (info != nullptr && type != nullptr)
		*type = IFINFO_TLVS;
	return n;
}

} // namespace kernel
