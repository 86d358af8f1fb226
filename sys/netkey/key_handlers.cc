// The PF_KEY SA message handlers and the keying rules they apply.

#include "netkey/key_handlers.h"
#include "netkey/key_keychain.h"
#include "netkey/key_reply.h"

#include <initializer_list>

#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netkey/key_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {
MALLOC_DECLARE(M_KEYDB);
}

namespace kernel::keydb {

namespace {

constexpr uint32_t SADB_SAFLAGS_OLD_ESP = 0x1, SADB_SAFLAGS_DERIV = 0x20, SADB_SAFLAGS_RAWCPI = 0x80;
constexpr uint8_t AALG_NULL = 251, AALG_TCP_MD5 = 252, EALG_NULL = 11;

// The chain a key-chain SA's authentication key names, or null.
const char *
sa_chain(const secasvar *sav, int *len)
{
	// For a key-chain SA the bits of the stored authentication key are the name of the chain. On a
	// null return *len is left unset, so callers test the pointer before they use the length.
	if (sav->authkeytype != SADB_SAKIND_KEYCHAIN || sav->key_auth == nullptr ||
	    sav->key_auth_len < sizeof(sadb_key))
		return nullptr;
	// The bit count lies at offset 4 of the key header. A count of 40 gives a name of 5 bytes; no
	// NUL is promised, so the length has to travel with the pointer.
	uint16_t bits;
	memcpy(&bits, sav->key_auth + 4, 2);
	*len = bits / 8;
	// The count is the sender's claim, so it is cut to the bytes really stored behind the header.
	if (*len > sav->key_auth_len - int(sizeof(sadb_key)))
		*len = sav->key_auth_len - int(sizeof(sadb_key));
	return reinterpret_cast<const char *>(sav->key_auth + sizeof(sadb_key));
}

// An SA going lets go of its chain.
void
drop_chain(secasvar *sav)
{
	int n;
	const char *c = sa_chain(sav, &n);
	// The name is read from key_auth, so this must run before the SA's keys are released. Only an
	// SA marked as holding a reference gives one back, and clearing the mark keeps a second call
	// from giving it back twice.
	if (sav->chain_ref && c != nullptr)
		keychain_deref(c, n);
	sav->chain_ref = 0;
}

bool
have(const key_msghdr *mh, std::initializer_list<uint16_t> types)
{
	// A null slot in ext means the message doesn't carry that extension.
	for (uint16_t t : types)
		if (mh->ext[t] == nullptr)
			return false;
	return true;
}

// The SA index of a request: protocol, SA2 mode and reqid, the addresses
// and the SA extension's name.
void
make_saidx(const key_msghdr *mh, uint16_t proto, bool sa2, secasindex *x)
{
	// Zeroing first leaves the mode at IPSEC_MODE_ANY and the reqid at 0 when sa2 is false or the
	// message has no SA2 extension.
	memset(x, 0, sizeof *x);
	x->proto = proto;
	if (sa2 && mh->ext[SADB_X_EXT_SA2] != nullptr) {
		auto s2 = key_ext_as<sadb_x_sa2>(mh, SADB_X_EXT_SA2);
		x->mode = s2.sadb_x_sa2_mode;
		x->reqid = s2.sadb_x_sa2_reqid;
	}
	key_copy_sockaddr(x->src, mh, SADB_EXT_ADDRESS_SRC);
	key_copy_sockaddr(x->dst, mh, SADB_EXT_ADDRESS_DST);
	if (mh->ext[SADB_EXT_SA] != nullptr)
		strlcpy(x->name, reinterpret_cast<const sadb_sa *>(mh->ext[SADB_EXT_SA])->sadb_sa_name,
		    sizeof x->name);
}

// Fills the SA from the message and stops at the first error, leaving what it has attached so far.
// It relies on key_setsaval to clear the SA before and after, so each allocation must hang on sav
// before a later step can fail.
int
setsaval_locked(secasvar *sav, const key_msghdr *mh, uint8_t satype, uint64_t now)
{
	if (mh->ext[SADB_EXT_SA] != nullptr) {
		if (mh->extlen[SADB_EXT_SA] < sizeof(sadb_sa))
			return EINVAL;
		auto sa = key_ext_as<sadb_sa>(mh, SADB_EXT_SA);
		sav->auth = sa.sadb_sa_auth;
		sav->enc = sa.sadb_sa_encrypt;
		sav->flags = sa.sadb_sa_flags;
		strlcpy(sav->name, sa.sadb_sa_name, sizeof sav->name);
		// An old-style ESP SA gets no replay record, so code that reads sav->replay must expect
		// null.
		if (!(sav->flags & SADB_SAFLAGS_OLD_ESP)) {
			auto *r = static_cast<secreplay *>(
			    malloc(sizeof(secreplay), M_KEYDB, M_NOWAIT | M_ZERO));
			if (r == nullptr)
				return ENOBUFS;
			// The record is attached before its bitmap is allocated, so that the cleanup finds it
			// if that second allocation fails. A window of 0 keeps the bitmap null.
			sav->replay = r;
			r->wsize = sa.sadb_sa_replay;
			if (r->wsize != 0) {
				r->bitmap = static_cast<uint8_t *>(
				    malloc(r->wsize, M_KEYDB, M_NOWAIT | M_ZERO));
				if (r->bitmap == nullptr)
					return ENOBUFS;
			}
		}
	}
	if (const uint8_t *k = mh->ext[SADB_EXT_KEY_AUTH]; k != nullptr) {
		uint16_t len = mh->extlen[SADB_EXT_KEY_AUTH];
		bool type_ok = satype == SADB_SATYPE_AH || satype == SADB_SATYPE_ESP ||
		    satype == SADB_X_SATYPE_TCPSIGNATURE;
		// A length equal to the key header means no key bits, which only the null algorithm may
		// have. Bit counts are not judged here; key_mature does that for AH and ESP.
		if (len <= 7 || !type_ok || (len == sizeof(sadb_key) && sav->auth != AALG_NULL)) {
			ipseclog(LOG_DEBUG, "key_setsaval: invalid key_auth values.\n");
			return EINVAL;
		}
		if (key_setkey(sav, true, k, len) != 0)
			return ENOBUFS;
	}
	if (const uint8_t *k = mh->ext[SADB_EXT_KEY_ENCRYPT]; k != nullptr) {
		uint16_t len = mh->extlen[SADB_EXT_KEY_ENCRYPT];
		bool ok = len > 7;
		// ESP needs key bits unless its cipher is the null one, IPComp may send only a bare
		// header, and the other types may not send this extension at all.
		if (satype == SADB_SATYPE_ESP)
			ok = ok && (len > sizeof(sadb_key) || sav->enc == EALG_NULL);
		else if (satype == SADB_X_SATYPE_IPCOMP)
			ok = ok && len == sizeof(sadb_key);
		else
			ok = false;
		if (!ok) {
			ipseclog(LOG_DEBUG, "key_setsatval: invalid key_enc value.\n");
			return EINVAL;
		}
		// For IPComp the extension is checked but not stored.
		if (satype == SADB_SATYPE_ESP && key_setkey(sav, false, k, len) != 0)
			return ENOBUFS;
	}
	if (satype == SADB_SATYPE_ESP) {
		const esp_algorithm *row = esp_algorithm_lookup(sav->enc);
		// An algorithm with no row, or a row with no ivlen function, counts as having no IV. An
		// unknown cipher is therefore not refused here but later, in key_within.
		const int ivlen = row != nullptr && row->ivlen != nullptr ? row->ivlen(row, nullptr) : 0;
		if (ivlen > 0) {
			auto *iv = static_cast<uint8_t *>(malloc(uint32_t(ivlen), M_KEYDB, M_NOWAIT));
			if (iv == nullptr)
				return ENOBUFS;
			// Pointer and length are both set before the stir, which is handed nothing but the SA.
			sav->iv = iv;
			sav->ivlen = uint16_t(ivlen);
			key_sa_stir_iv(sav);
		}
	}
	// The unspecified type needs its own test because it maps to the value for all protocols, not
	// to 0.
	if (key_satype2proto(satype) == 0 || satype == SADB_SATYPE_UNSPEC) {
		ipseclog(LOG_DEBUG, "key_setsaval: invalid SA type.\n");
		return EINVAL;
	}
	// Creation time and usage counters start afresh. lft_c is written through, so it must already
	// exist; key_clear_saval releases only the hard and soft records. The length is in 8-byte
	// units, 32 / 8 = 4.
	sav->created = now;
	*sav->lft_c = key_lifetime{sizeof(key_lifetime) / 8, SADB_EXT_LIFETIME_CURRENT, 0, 0, now, 0};
	for (uint16_t t : {SADB_EXT_LIFETIME_HARD, SADB_EXT_LIFETIME_SOFT}) {
		if (mh->ext[t] == nullptr)
			continue;
		if (mh->extlen[t] < sizeof(sadb_lifetime))
			return EINVAL;
		auto l = key_ext_as<sadb_lifetime>(mh, t);
		// Byte limits are refused, which is why the call below passes 0 for them.
		if (l.sadb_lifetime_bytes != 0)
			return EINVAL;
		if (key_setlifetime(sav, t == SADB_EXT_LIFETIME_HARD, l.sadb_lifetime_addtime, 0) != 0)
			return ENOBUFS;
		// key_setlifetime takes only the add time and the byte limit, so the allocation and
		// use-time limits are written into the record it has just set.
		key_lifetime *dst = t == SADB_EXT_LIFETIME_HARD ? sav->lft_h : sav->lft_s;
		dst->allocations = l.sadb_lifetime_allocations;
		dst->usetime = l.sadb_lifetime_usetime;
	}
	return 0;
}

} // namespace

int
key_setsaval(secasvar *sav, const key_msghdr *mh, uint8_t satype, uint64_t now)
{
	// Clearing first makes an UPDATE replace the old values instead of adding to them, and
	// clearing after an error leaves no half-filled SA. The old keys are gone even when the new
	// message is refused.
	key_clear_saval(sav);
	int e = setsaval_locked(sav, mh, satype, now);
	if (e != 0)
		key_clear_saval(sav);
	return e;
}

namespace {

// The key bits an SA holds (0 without key) within its algorithm's bounds.
int
key_within(const uint8_t *key, uint16_t len, bool auth, uint8_t alg)
{
	// No key counts as 0 bits, so it passes only where the algorithm's minimum is 0.
	uint16_t bits = 0;
	if (key != nullptr && len >= sizeof(sadb_key))
		memcpy(&bits, key + 4, 2);
	int min, max;
	if (auth) {
		const ah_algorithm *a = ah_algorithm_lookup(alg);
		if (a == nullptr) {
			ipseclog(LOG_DEBUG, "key_mature: unknown authentication algorithm.\n");
			return EINVAL;
		}
		min = a->keymin;
		max = a->keymax;
	} else {
		const esp_algorithm *e = esp_algorithm_lookup(alg);
		if (e == nullptr) {
			ipseclog(LOG_DEBUG, "key_mature: unknown encryption algorithm.\n");
			return EINVAL;
		}
		min = e->keymin;
		max = e->keymax;
	}
	// Both bounds are in bits and inclusive: with 128 to 256 allowed, 120 fails while 128 and 256
	// pass.
	if (bits < min || bits > max) {
		ipseclog(LOG_DEBUG, "key_mature: invalid %s key length %d (%d-%d allowed)\n",
		    auth ? "AH" : "ESP", bits, min, max);
		return EINVAL;
	}
	return 0;
}

} // namespace

int
key_mature(secasvar *sav)
{
	// The SA must already hang under a head, whose protocol picks the rules. On an error the state
	// is left as it was and the caller disposes of the SA.
	const uint16_t proto = sav->sah->saidx.proto;
	// The SPI is stored in network order; the range tests below need host order.
	const uint32_t spi = be32(sav->spi);
	switch (proto) {
	case 50:
	case 51:
		// SPIs up to 255 are reserved, so 256 is the first one accepted, which is also the default
		// spi_minval (0x100).
		if (spi <= 255) {
			ipseclog(LOG_DEBUG, "key_mature: illegal range of SPI %u.\n", spi);
			return EINVAL;
		}
		if (proto == 50 && (sav->flags & SADB_SAFLAGS_OLD_ESP) &&
		    (sav->flags & SADB_SAFLAGS_DERIV)) {
			ipseclog(LOG_DEBUG, "key_mature: invalid flag (derived) given to old-esp.\n");
			return EINVAL;
		}
		if (proto == 51 && (sav->flags & SADB_SAFLAGS_DERIV)) {
			ipseclog(LOG_DEBUG, "key_mature: invalid flag (derived) given to AH SA.\n");
			return EINVAL;
		}
		if (proto == 51 && sav->enc != 0) {
			ipseclog(LOG_DEBUG, "%s: protocol and algorithm mismated.\n", "key_mature");
			return EINVAL;
		}
		// AH always needs a valid authentication algorithm and key. For ESP authentication is
		// optional, and auth 0 skips the check.
		if (proto == 51 || sav->auth != 0)
			if (int e = key_within(sav->key_auth, sav->key_auth_len, true, sav->auth))
				return e;
		if (proto == 50)
			if (int e = key_within(sav->key_enc, sav->key_enc_len, false, sav->enc))
				return e;
		break;
	// TCP signatures are held to a list of algorithms and to having no cipher; neither the SPI nor
	// the key length is tested here.
	case 6:
		if (sav->auth != AALG_TCP_MD5 && sav->auth != 3 && sav->auth != 9) {
			ipseclog(LOG_DEBUG, "key_mature: unsupported authentication algorithm %u\n",
			    sav->auth);
			return EINVAL;
		}
		if (sav->enc != 0) {
			ipseclog(LOG_DEBUG, "%s: protocol and algorithm mismated.\n", "key_mature");
			return EINVAL;
		}
		break;
	// An IPComp index has 16 bits, so 0xffff passes and 0x10000 fails unless the raw flag is set.
	case 108:
		if (sav->auth != 0 || (!(sav->flags & SADB_SAFLAGS_RAWCPI) && spi >= 0x10000)) {
			ipseclog(LOG_DEBUG, "key_mature: invalid cpi for IPComp.\n");
			return EINVAL;
		}
		break;
	default:
		ipseclog(LOG_DEBUG, "key_mature: Invalid satype.\n");
		return EPROTONOSUPPORT;
	}
	key_sa_chgstate(sav, SADB_SASTATE_MATURE);
	return 0;
}

namespace {

// Whether an alive SA with this SPI already serves the index's destination.
bool
spi_taken(uint32_t spi, const secasindex *saidx)
{
	if (saidx->src[1] != saidx->dst[1]) {
		ipseclog(LOG_DEBUG, "key_checkspidup: address family mismatched.\n");
		return false;
	}
	// A lambda without captures is needed for the plain function pointer, so its inputs and the
	// result travel in this struct. The SPI is turned to network order, the form in which SAs keep
	// it.
	struct ctx {
		uint32_t spi;
		const uint8_t *dst;
		bool hit;
	} c{be32(spi), saidx->dst, false};
	key_foreach_sah(
	    [](secashead *h, void *p) {
		    auto *c = static_cast<ctx *>(p);
		    // Only the destination address is compared, without ports. Protocol and mode are left
		    // out, so an AH SA also blocks its SPI for ESP to the same destination.
		    c->hit = h->state != SAH_DEAD && key_sockaddr_eq(h->saidx.dst, c->dst, false) &&
			key_getsavbyspi(h, c->spi) != nullptr;
		    return !c->hit;
	    },
	    &c);
	return c.hit;
}

} // namespace

// Running average of the draws an SPI took, where each new request weighs half: 1 followed by 5
// draws gives (1 + 5) / 2 = 3. The division rounds down.
uint32_t keystat = 1;

uint32_t
key_do_getnewspi(uint32_t min, uint32_t max, const secasindex *saidx)
{
	// IPComp ranges are cut to 16 bits and put in order: 0x100 to 0x0fffffff becomes 0x100 to
	// 0xffff, and 0x500 to 0x200 is swapped. A range wholly above 0xffff shrinks to the single
	// value 0xffff and takes the next branch.
	if (saidx->proto == 108) {
		min = min > 0xffff ? 0xffff : min;
		max = max > 0xffff ? 0xffff : max;
		if (min > max) {
			uint32_t t = min;
			min = max;
			max = t;
		}
	}
	// One fixed SPI is either free or not, so there is a single try, counted as one draw.
	if (min == max) {
		keystat = (keystat + 1) / 2;
		if (spi_taken(min, saidx)) {
			ipseclog(LOG_DEBUG, "key_do_getnewspi: SPI %u exists already.\n", min);
			return 0;
		}
		return min;
	}
	// Other protocols don't get the swap: a reversed range yields 0, which callers read as
	// failure.
	if (min > max)
		return 0;
	uint32_t spi = 0, draws = 0;
	for (int i = 0; i < key_tun.spi_trycnt; i++) {
		// The span is computed in 64 bits because the range 0 to 0xffffffff has 2^32 values, which
		// would wrap to 0 in 32 bits and divide by zero.
		uint32_t v = min + uint32_t(uint64_t(key_random()) % (uint64_t(max - min) + 1));
		draws++;
		if (!spi_taken(v, saidx)) {
			spi = v;
			break;
		}
	}
	keystat = uint32_t((uint64_t(keystat) + draws) / 2);
	if (spi == 0)
		ipseclog(LOG_DEBUG, "key_do_getnewspi: to allocate spi is failed.\n");
	return spi;
}

bool
key_put_sa(key_reply &r, const secasvar *sav)
{
	sadb_sa sa = {};
	sa.sadb_sa_len = sizeof sa / 8;
	sa.sadb_sa_exttype = SADB_EXT_SA;
	sa.sadb_sa_spi = sav->spi;
	// A missing replay record is reported as a window of 0. The window was set from this same
	// 8-bit field, so the cast loses nothing.
	sa.sadb_sa_replay = uint8_t(sav->replay != nullptr ? sav->replay->wsize : 0);
	sa.sadb_sa_state = sav->state;
	sa.sadb_sa_auth = sav->auth;
	sa.sadb_sa_encrypt = sav->enc;
	sa.sadb_sa_flags = sav->flags;
	strlcpy(sa.sadb_sa_name, sav->name, sizeof sa.sadb_sa_name);
	sadb_x_sa2 s2 = {sizeof s2 / 8, SADB_X_EXT_SA2, sav->sah->saidx.mode, 0, 0,
	    uint32_t(sav->replay != nullptr ? sav->replay->count : 0), sav->sah->saidx.reqid};
	return r.put(&sa, sizeof sa) && r.put(&s2, sizeof s2);
}

namespace {

// The dump message of an SA; key extensions only when keys is set.
bool
key_setdumpsa(key_reply &r, const secasvar *sav, uint8_t type, bool keys)
{
	sadb_msg *h = r.hdr();
	h->sadb_msg_type = type;
	h->sadb_msg_satype = key_proto2satype(sav->sah->saidx.proto);
	// The reserved field of a dump message carries the SA's reference count.
	h->sadb_msg_reserved = uint16_t(sav->refcnt);
	h->sadb_msg_authkeytype = sav->authkeytype;
	bool ok = key_put_sa(r, sav);
	// Lifetimes that were not set are null and left out of the message.
	for (const key_lifetime *l : {sav->lft_h, sav->lft_s, sav->lft_c})
		if (l != nullptr)
			ok = ok && r.put(l, sizeof *l);
	ok = ok && key_put_address(r, SADB_EXT_ADDRESS_SRC, sav->sah->saidx.src) &&
	    key_put_address(r, SADB_EXT_ADDRESS_DST, sav->sah->saidx.dst);
	// The handlers pass the requester's privilege as keys, so an unprivileged listener gets the
	// same message without the key extensions.
	if (keys) {
		if (sav->key_auth != nullptr)
			ok = ok && r.put(sav->key_auth, sav->key_auth_len);
		if (sav->key_enc != nullptr)
			ok = ok && r.put(sav->key_enc, sav->key_enc_len);
	}
	return ok;
}

bool
addresses_ok(const key_msghdr *mh)
{
	return have(mh, {SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST}) &&
	    mh->extlen[SADB_EXT_ADDRESS_SRC] >= 8 && mh->extlen[SADB_EXT_ADDRESS_DST] >= 8;
}

// Doing the release in a destructor covers early error returns too. The handlers declare the
// object first, so it is destroyed last, after the SAs have been marked DEAD and the reply is
// finished with.
struct dead_sas_released {
	~dead_sas_released() { key_sp_release_dead_sas(); }
};

// The protocol of a message's SA type; 0 for none (satype 0 names every
// protocol, which these handlers refuse).
uint16_t
sa_proto(uint8_t satype)
{
	return satype == 0 ? 0 : key_satype2proto(satype);
}

} // namespace

// Reserves an SPI by making a LARVAL SA that has no keys yet; a later UPDATE that finds it by
// index and SPI supplies them.
int
key_getspi(const key_request *rq)
{
	const uint16_t proto = sa_proto(rq->mh->msg->sadb_msg_satype);
	const key_msghdr *mh = rq->mh;
	if (!addresses_ok(mh) || proto == 0)
		return EINVAL;
	secasindex x;
	make_saidx(mh, proto, true, &x);
	x.name[0] = '\0';
	for (uint8_t *sa : {x.src, x.dst}) {
		// A family 2 address must be 16 bytes long and a family 28 one 28 bytes. Bytes 2 and 3,
		// the port, are zeroed in the index only; the reply repeats the address extensions of the
		// request.
		if ((sa[1] == 2 && sa[0] != 16) || (sa[1] == 28 && sa[0] != 28))
			return EINVAL;
		if (sa[1] == 2 || sa[1] == 28)
			sa[2] = sa[3] = 0;
	}
	uint32_t min = uint32_t(key_tun.spi_minval), max = uint32_t(key_tun.spi_maxval);
	// A range in the message replaces both tunables, even where it is wider. Its values are used
	// as host order.
	if (mh->ext[SADB_EXT_SPIRANGE] != nullptr) {
		auto r = key_ext_as<sadb_spirange>(mh, SADB_EXT_SPIRANGE);
		min = r.sadb_spirange_min;
		max = r.sadb_spirange_max;
	}
	// The SPI is picked before a head is made, so a failure here leaves nothing to undo.
	uint32_t spi = key_do_getnewspi(min, max, &x);
	if (spi == 0)
		return EINVAL;
	bool made = false;
	secashead *sah = key_getsah(&x);
	if (sah == nullptr) {
		if ((sah = key_newsah(&x)) == nullptr)
			return ENOBUFS;
		made = true;
	}
	const sadb_msg *h = mh->msg;
	secasvar *sav;
	if (int e = key_newsav(SADB_GETSPI, 0, h->sadb_msg_seq, h->sadb_msg_pid,
	    uint8_t(h->sadb_msg_authkeytype), sah, rq->now, &sav); e != 0) {
		// Only a head made by this call is taken away again; one found by key_getsah may hold
		// other SAs.
		if (made)
			key_delsah(sah);
		return e == ENOMEM ? ENOBUFS : e;
	}
	// The SA was made with SPI 0, and this gives it the chosen one in network order.
	key_setspi(sav, be32(spi));
	// A nonzero sequence number may belong to a pending acquire that this request answers. Its age
	// and count start over, which gives the negotiation more time.
	if (h->sadb_msg_seq != 0)
		if (secacq *a = key_getacqbyseq(h->sadb_msg_seq)) {
			a->created = rq->now;
			a->count = 0;
		}
	key_reply r(h);
	r.hdr()->sadb_msg_seq = sav->seq;
	sadb_sa sa = {};
	sa.sadb_sa_len = sizeof sa / 8;
	sa.sadb_sa_exttype = SADB_EXT_SA;
	sa.sadb_sa_spi = be32(spi);
	if (!r.put(&sa, sizeof sa) ||
	    !key_gather_mbuf(r, mh, {SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST}))
		return ENOBUFS;
	r.send(rq, KEY_SENDUP_ONE);
	return 0;
}

namespace {


// Checks only the shape of the message and changes nothing, so ADD and UPDATE can refuse it before
// they look up or create a head.
int
add_or_update_check(const key_msghdr *mh, uint16_t proto, uint8_t satype)
{
	if (proto == 0 || !addresses_ok(mh) || mh->ext[SADB_EXT_SA] == nullptr ||
	    mh->extlen[SADB_EXT_SA] < sizeof(sadb_sa))
		return EINVAL;
	if (satype == SADB_SATYPE_ESP && mh->ext[SADB_EXT_KEY_ENCRYPT] == nullptr)
		return EINVAL;
	if (satype == SADB_SATYPE_AH && mh->ext[SADB_EXT_KEY_AUTH] == nullptr)
		return EINVAL;
	// Comparing the two null tests refuses a hard lifetime without a soft one and the reverse;
	// both or neither pass. The identities below follow the same rule.
	if ((mh->ext[SADB_EXT_LIFETIME_HARD] == nullptr) != (mh->ext[SADB_EXT_LIFETIME_SOFT] == nullptr))
		return EINVAL;
	const uint8_t *is = mh->ext[SADB_EXT_IDENTITY_SRC], *id = mh->ext[SADB_EXT_IDENTITY_DST];
	if ((is == nullptr) != (id == nullptr)) {
		ipseclog(LOG_DEBUG, "key_setident: invalid identity.\n");
		return EINVAL;
	}
	if (is != nullptr &&
	    key_ext_as<sadb_ident>(mh, SADB_EXT_IDENTITY_SRC).sadb_ident_type !=
		key_ext_as<sadb_ident>(mh, SADB_EXT_IDENTITY_DST).sadb_ident_type) {
		ipseclog(LOG_DEBUG, "key_setident: ident type mismatch.\n");
		return EINVAL;
	}
	return 0;
}

void
answer_add(const key_request *rq)
{
	// The answer repeats the request's extensions but not its keys, since it goes to all
	// listeners. If it can't be built nothing is sent, and the handler still reports success
	// because the SA is already in place.
	key_reply r(rq->mh->msg);
	if (key_gather_mbuf(r, rq->mh, {SADB_EXT_SA, SADB_X_EXT_SA2, SADB_EXT_ADDRESS_SRC,
	    SADB_EXT_ADDRESS_DST, SADB_EXT_LIFETIME_HARD, SADB_EXT_LIFETIME_SOFT,
	    SADB_EXT_IDENTITY_SRC, SADB_EXT_IDENTITY_DST}))
		r.send(rq, KEY_SENDUP_ALL);
}

// The checks of ADD and UPDATE and the SA index they name.
int
add_or_update_index(const key_msghdr *mh, uint16_t proto, uint8_t satype, secasindex *x)
{
	if (int e = add_or_update_check(mh, proto, satype); e != 0)
		return e;
	make_saidx(mh, proto, true, x);
	return 0;
}

// Keys and matures an SA; on failure the database lets it go.
int
key_values(const key_request *rq, secasvar *sav, uint8_t satype)
{
	int e = key_setsaval(sav, rq->mh, satype, rq->now);
	if (e == 0)
		e = key_mature(sav);
	// The SA is taken off its live list before the database's reference is dropped. After an error
	// the caller must not touch sav, which may be gone.
	if (e != 0) {
		key_sa_chgstate(sav, SADB_SASTATE_DEAD);
		key_freesav(sav);
	}
	return e;
}

} // namespace

int
key_update(const key_request *rq)
{
	const uint8_t satype = rq->mh->msg->sadb_msg_satype;
	const uint16_t proto = sa_proto(satype);
	const key_msghdr *mh = rq->mh;
	secasindex x;
	if (int e = add_or_update_index(mh, proto, satype, &x); e != 0)
		return e;
	secashead *sah = key_getsah(&x);
	if (sah == nullptr) {
		ipseclog(LOG_DEBUG, "key_update: no SA index found.\n");
		return ENOENT;
	}
	// The SPI stays in network order, as the lookup wants it; only the log line converts it.
	uint32_t spi = key_ext_as<sadb_sa>(mh, SADB_EXT_SA).sadb_sa_spi;
	secasvar *sav = key_getsavbyspi(sah, spi);
	if (sav == nullptr) {
		ipseclog(LOG_DEBUG, "key_update: no such a SA found (spi:%u)\n", be32(spi));
		return EINVAL;
	}
	if (int e = key_values(rq, sav, satype); e != 0)
		return e;
	answer_add(rq);
	return 0;
}

int
key_add(const key_request *rq)
{
	const uint8_t satype = rq->mh->msg->sadb_msg_satype;
	const uint16_t proto = sa_proto(satype);
	const key_msghdr *mh = rq->mh;
	secasindex x;
	if (int e = add_or_update_index(mh, proto, satype, &x); e != 0)
		return e;
	bool made = false;
	secashead *sah = key_getsah(&x);
	if (sah == nullptr) {
		if ((sah = key_newsah(&x)) == nullptr)
			return ENOBUFS;
		made = true;
	}
	uint32_t spi = key_ext_as<sadb_sa>(mh, SADB_EXT_SA).sadb_sa_spi;
	// Duplicates are looked for under this head alone. A head made just above has no SAs, so this
	// return can't leave an empty one behind.
	if (key_getsavbyspi(sah, spi) != nullptr) {
		ipseclog(LOG_DEBUG, "key_add: SA already exists.\n");
		return EEXIST;
	}
	const sadb_msg *h = mh->msg;
	secasvar *sav;
	int e = key_newsav(SADB_ADD, spi, h->sadb_msg_seq, h->sadb_msg_pid,
	    uint8_t(h->sadb_msg_authkeytype), sah, rq->now, &sav);
	if (e == 0)
		e = key_values(rq, sav, satype);
	// The error is tested first because key_values may already have freed sav. The chain is
	// referenced last, so none of the earlier failures has to give a reference back.
	if (e == 0 && sav->authkeytype == SADB_SAKIND_KEYCHAIN) {
		ipseclog(LOG_DEBUG, "keyadd: making sure keychain exists\n");
		int n = 0;
		const char *c = sa_chain(sav, &n);
		if (c == nullptr || keychain_ref(c, n) != 0) {
			ipseclog(LOG_DEBUG, "keyadd: referenced keychain doesn't exist\n");
			key_sa_chgstate(sav, SADB_SASTATE_DEAD);
			key_freesav(sav);
			e = ENOENT;
		} else {
			// Marks that a reference was taken, which is what drop_chain goes by.
			sav->chain_ref = 1;
		}
	}
	if (e != 0) {
		if (made)
			key_delsah(sah);
		return e;
	}
	answer_add(rq);
	return 0;
}

namespace {


// The alive SA a DELETE or GET names: under the first live head matching
// by addresses and name.
secasvar *
named_sa(const key_msghdr *mh, uint16_t proto)
{
	secasindex x;
	// Without the SA2 part the index says nothing about mode or reqid.
	make_saidx(mh, proto, false, &x);
	struct ctx {
		const secasindex *x;
		uint32_t spi;
		secasvar *sav;
	} c{&x, key_ext_as<sadb_sa>(mh, SADB_EXT_SA).sadb_sa_spi, nullptr};
	key_foreach_sah(
	    [](secashead *h, void *p) {
		    auto *c = static_cast<ctx *>(p);
		    if (h->state != SAH_DEAD && key_cmpsaidx(&h->saidx, c->x, saidx_cmp::head))
			    c->sav = key_getsavbyspi(h, c->spi);
		    // A matching head that lacks the SPI doesn't end the search; the walk goes on until an
		    // SA is found or the heads run out.
		    return c->sav == nullptr;
	    },
	    &c);
	return c.sav;
}

} // namespace

// SADB_DELETE without an SA extension: every SA of the live heads of the
// message's addresses goes; success even when none matched.
int
key_delete_all(const key_request *rq, uint16_t proto)
{
	const key_msghdr *mh = rq->mh;
	key_reply r(mh->msg);
	secasindex x;
	make_saidx(mh, proto, false, &x);
	key_foreach_sah(
	    [](secashead *h, void *p) {
		    auto *x = static_cast<const secasindex *>(p);
		    if (h->state == SAH_DEAD || !key_cmpsaidx(&h->saidx, x, saidx_cmp::head))
			    return true;
		    for (uint8_t st : {SADB_SASTATE_MATURE, SADB_SASTATE_DYING,
			     SADB_SASTATE_LARVAL}) {
			    secasvar *n;
			    for (secasvar *s = h->savtree[st]; s != nullptr; s = n) {
				    // The successor is read first, because the state change moves the SA to the
				    // DEAD list and rewrites state_next, and the release may free it.
				    n = s->state_next;
				    key_sa_chgstate(s, SADB_SASTATE_DEAD);
				    key_freesav(s);
			    }
		    }
		    return true;
	    },
	    &x);
	if (key_gather_mbuf(r, mh, {SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST}))
		r.send(rq, KEY_SENDUP_ALL);
	return 0;
}

int
key_delete(const key_request *rq)
{
	// Policy requests let go of the SAs this kills, on every return.
	const dead_sas_released released;
	const uint16_t proto = sa_proto(rq->mh->msg->sadb_msg_satype);
	const key_msghdr *mh = rq->mh;
	if (proto == 0 || !addresses_ok(mh))
		return EINVAL;
	key_reply r(mh->msg);
	if (mh->ext[SADB_EXT_SA] == nullptr) {
		ipseclog(LOG_DEBUG, "key_delete: doing delete all.\n");
		return key_delete_all(rq, proto);
	}
	secasvar *sav = named_sa(mh, proto);
	if (sav == nullptr) {
		ipseclog(LOG_DEBUG, "key_delete: no SA found.\n");
		return ENOENT;
	}
	// The chain goes first, while the key that names it is still there; then the SA leaves its
	// live list, and last the database's reference is dropped. sav must not be used after that.
	drop_chain(sav);
	key_sa_chgstate(sav, SADB_SASTATE_DEAD);
	key_freesav(sav);
	if (key_gather_mbuf(r, mh, {SADB_EXT_SA, SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST}))
		r.send(rq, KEY_SENDUP_ALL);
	return 0;
}

int
key_get(const key_request *rq)
{
	const uint16_t proto = sa_proto(rq->mh->msg->sadb_msg_satype);
	const key_msghdr *mh = rq->mh;
	if (proto == 0 || !addresses_ok(mh) || mh->ext[SADB_EXT_SA] == nullptr)
		return EINVAL;
	secasvar *sav = named_sa(mh, proto);
	if (sav == nullptr) {
		ipseclog(LOG_DEBUG, "key_get: no SA found.\n");
		return ENOENT;
	}
	key_reply r(mh->msg);
	// Key bits are included only for a privileged requester, and the answer goes to that one
	// socket.
	if (!key_setdumpsa(r, sav, SADB_GET, rq->privileged))
		return ENOBUFS;
	r.send(rq, KEY_SENDUP_ONE);
	return 0;
}

int
key_flush(const key_request *rq)
{
	// Policy requests let go of the SAs this kills, on every return.
	const dead_sas_released released;
	uint16_t proto = key_satype2proto(rq->mh->msg->sadb_msg_satype);
	if (proto == 0) {
		ipseclog(LOG_DEBUG, "key_flush: invalid satype is passed.\n");
		return EINVAL;
	}
	// A separate walk lets go of the key chains before key_flush_sa releases the SAs, since the
	// chain names are stored in their keys. The lists aren't changed here, so state_next can be
	// followed directly.
	key_foreach_sah(
	    [](secashead *h, void *p) {
		    uint16_t want = *static_cast<uint16_t *>(p);
		    if (want != IPSEC_PROTO_ANY && h->saidx.proto != want)
			    return true;
		    for (uint8_t st : {SADB_SASTATE_LARVAL, SADB_SASTATE_MATURE, SADB_SASTATE_DYING})
			    for (secasvar *s = h->savtree[st]; s != nullptr; s = s->state_next)
				    drop_chain(s);
		    return true;
	    },
	    &proto);
	key_flush_sa(proto);
	key_reply r(rq->mh->msg);
	// The answer is a bare header, told to all listeners.
	r.send(rq, KEY_SENDUP_ALL);
	return 0;
}

int
key_dump(const key_request *rq)
{
	const uint16_t proto = key_satype2proto(rq->mh->msg->sadb_msg_satype);
	if (proto == 0)
		return EINVAL;
	struct ctx {
		const key_request *rq;
		uint16_t proto;
		uint32_t skip, seq, sent;
		int err;
		bool full;
	} c{rq, proto, rq->mh->msg->sadb_msg_seq, 0, 0, 0, false};
	c.seq = c.skip > 0 ? c.skip + 1 : 0;
	key_foreach_sah(
	    [](secashead *h, void *p) {
		    auto *c = static_cast<ctx *>(p);
		    if (c->proto != IPSEC_PROTO_ANY && h->saidx.proto != c->proto)
			    return true;
		    if (key_proto2satype(h->saidx.proto) == 0) {
			    ipseclog(LOG_DEBUG, "key_dump: there was invalid proto in SAD.\n");
			    c->err = EINVAL;
			    return false;
		    }
		    // DEAD SAs are dumped too, as they stay listed while something still holds a
		    // reference.
		    for (uint8_t st : {SADB_SASTATE_MATURE, SADB_SASTATE_DYING, SADB_SASTATE_LARVAL,
			     SADB_SASTATE_DEAD}) {
			    for (secasvar *s = h->savtree[st]; s != nullptr; s = s->state_next) {
				    // A resumed dump passes over as many SAs as the request's seq says: 40 skips
				    // the first 40. Only SAs that passed the protocol filter are counted, so the
				    // daemon must ask again with the same SA type.
				    if (c->skip > 0) {
					    c->skip--;
					    continue;
				    }
				    key_reply r(c->rq->mh->msg);
				    r.hdr()->sadb_msg_seq = ++c->seq;
				    if (!key_setdumpsa(r, s, SADB_DUMP, c->rq->privileged)) {
					    c->err = ENOBUFS;
					    return false;
				    }
				    // Besides this message, room for one more header is kept, so that the closing
				    // ENOSPC message still fits. A null room function means no limit.
				    if (c->rq->room != nullptr &&
					c->rq->room(c->rq->arg) < r.len + sizeof(sadb_msg)) {
					    c->full = true;
					    return false;
				    }
				    r.send(c->rq, KEY_SENDUP_ONE);
				    c->sent++;
			    }
		    }
		    return true;
	    },
	    &c);
	// An error can come after some SAs have already been sent.
	if (c.err != 0)
		return c.err;
	if (c.full) {
		// The daemon asks again with seq = the messages it has.
		key_reply r(rq->mh->msg);
		r.hdr()->sadb_msg_seq = 0;
		r.hdr()->sadb_msg_errno = ENOSPC;
		r.send(rq, KEY_SENDUP_ONE);
		return 0;
	}
	// Finding nothing is an error only for a first request. A resumed one with nothing left simply
	// means that the dump is complete.
	if (c.sent == 0 && rq->mh->msg->sadb_msg_seq == 0)
		return ENOENT;
	return 0;
}

// The handlers by message type; none for the kernel's own messages.
const key_handler key_typesw[SADB_MAX + 1] = {
	nullptr,					// SADB_RESERVED
	key_getspi, key_update, key_add, key_delete, key_get,	// 1-5
	key_acquire2, key_register,			// 6, 7
	nullptr,					// SADB_EXPIRE
	key_flush, key_dump, key_promisc,		// 9-11
	nullptr,					// SADB_X_PCHANGE
	key_spdadd, key_spdadd,				// SADB_X_SPDUPDATE, SADB_X_SPDADD
	key_spddelete, key_spdget,			// 15, 16
	nullptr,					// SADB_X_SPDACQUIRE
	key_spddump, key_spdflush,			// 18, 19
	key_spdadd,					// SADB_X_SPDSETIDX
	nullptr,					// SADB_X_SPDEXPIRE
	key_spddelete2,
};
// The table is filled by position, so a new message type needs its slot at the right place.
// Without this check a larger SADB_MAX would quietly add null slots at the end.
static_assert(SADB_MAX == 22);

int
key_sa_handle(const key_request *rq)
{
	const uint8_t type = rq->mh->msg->sadb_msg_type;
	// A type beyond the table and a type with an empty slot get the same answer, EOPNOTSUPP. The
	// bound is tested before the table is read.
	const key_handler h = type <= SADB_MAX ? key_typesw[type] : nullptr;
	return h != nullptr ? h(rq) : EOPNOTSUPP;
}

} // namespace kernel::keydb
