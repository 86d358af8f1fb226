// The messages the key engine sends on its own: SADB_ACQUIRE with its
// proposal (throttled by acquire records), SADB_X_SPDACQUIRE, SADB_EXPIRE
// and SADB_X_SPDEXPIRE, and the once-a-second tick that sends the
// expiries.

#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netkey/key_reply.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel::keydb {

namespace {

// Builds the PF_KEY messages that report a missing SA or policy, or one running out. The two
// acquire functions find or create a throttle record, let held_back decide on repeats, then fill a
// key_reply piece by piece and send it. A piece that does not fit ends the call unsent, except the
// proposal, which is left out. The expiry functions run as callbacks of the database sweeps that
// key_timehandler starts.
constexpr uint8_t PROP_REPLAY = 32;

// Lifetimes every offered combination carries.
sadb_comb
comb_template()
{
	sadb_comb c = {};
	c.sadb_comb_soft_allocations = 1;
	c.sadb_comb_hard_allocations = 1;
	c.sadb_comb_hard_addtime = 86400;
	// Soft limits are 80 percent of the hard ones: 69120 of 86400 seconds here, 23040 of 28800 for
	// use time.
	c.sadb_comb_soft_addtime = 86400 * 80 / 100;
	c.sadb_comb_hard_usetime = 28800;
	c.sadb_comb_soft_usetime = 28800 * 80 / 100;
	return c;
}

uint16_t
max16(int a, int b)
{
	return uint16_t(a > b ? a : b);
}

// The AH combinations: HMAC-SHA-1, then HMAC-MD5, those reaching ah_keymin.
int
ah_combs(sadb_comb *out, int room)
{
	int n = 0;
	for (int alg : {3, 2}) {
		const ah_algorithm *a = ah_algorithm_lookup(alg);
		// The test is on keymax: an algorithm stays if some key length it takes reaches the floor,
		// and max16 then raises the offered minimum to that floor.
		if (a == nullptr || a->keymax < key_tun.ah_keymin || n == room)
			continue;
		sadb_comb c = comb_template();
		c.sadb_comb_auth = uint8_t(alg);
		c.sadb_comb_auth_minbits = max16(a->keymin, key_tun.ah_keymin);
		c.sadb_comb_auth_maxbits = uint16_t(a->keymax);
		out[n++] = c;
	}
	return n;
}

// ESP: one combination per cipher reaching esp_keymin, or with esp_auth
// the AH list for each such cipher.
int
esp_combs(sadb_comb *out, int room)
{
	int n = 0;
	for (int alg = 1; alg <= 250; alg++) {
		const esp_algorithm *e = esp_algorithm_lookup(alg);
		if (e == nullptr || e->keymax < key_tun.esp_keymin)
			continue;
		sadb_comb base[2];
		int nb = 1;
		if (key_tun.esp_auth)
			nb = ah_combs(base, 2);
		else
			base[0] = comb_template();
		// When ah_combs finds nothing, nb is 0 and the cipher is not offered at all.
		for (int i = 0; i < nb && n < room; i++) {
			sadb_comb c = base[i];
			c.sadb_comb_encrypt = uint8_t(alg);
			c.sadb_comb_encrypt_minbits = max16(e->keymin, key_tun.esp_keymin);
			c.sadb_comb_encrypt_maxbits = uint16_t(e->keymax);
			out[n++] = c;
		}
	}
	return n;
}

// Whether a record's repeats are still held back; counts this one. Past
// blockacq_count the count starts again and the message goes out.
template <typename T>
bool
held_back(T *rec)
{
	// With blockacq_count at 10, a record at 0 holds back eleven calls (counts 0 to 10); the
	// twelfth finds 11, resets it and goes out.
	if (rec->count <= uint32_t(key_tun.blockacq_count)) {
		rec->count++;
		return true;
	}
	rec->count = 0;
	return false;
}

bool
put_lifetime(key_reply &r, uint16_t type, uint32_t alloc, uint64_t bytes, uint64_t add,
    uint64_t use)
{
	key_lifetime l = {sizeof(key_lifetime) / 8, type, alloc, bytes, add, use};
	return r.put(&l, sizeof l);
}

// The proposal of an SA index; false when it offers nothing or does not fit.
bool
key_getprop(key_reply &r, const secasindex *saidx)
{
	sadb_comb combs[24];
	int n = 0;
	if (saidx->proto == 50)
		n = esp_combs(combs, 24);
	else if (saidx->proto == 51)
		n = ah_combs(combs, 24);
	if (n == 0)
		return false;
	sadb_prop p = {};
	// PF_KEY lengths count 8-byte units, header included: with RFC 2367's 8-byte header and
	// 72-byte combinations, two of them give (8 + 144) / 8 = 19.
	p.sadb_prop_len = uint16_t((sizeof p + n * sizeof(sadb_comb)) / 8);
	p.sadb_prop_exttype = SADB_EXT_PROPOSAL;
	p.sadb_prop_replay = PROP_REPLAY;
	return r.put(&p, sizeof p) && r.put(combs, uint32_t(n * sizeof(sadb_comb)));
}

} // namespace

// Returns 0 for a message held back as well as for one sent. A null index, or a protocol without
// an SA type, panics.
int
key_acquire(const secasindex *saidx, const secpolicy *sp, uint64_t now)
{
	if (saidx == nullptr)
		panic("key_acquire: NULL pointer is passed.");
	const uint8_t satype = key_proto2satype(saidx->proto);
	if (satype == 0)
		panic("key_acquire: invalid proto is passed.");
	secacq *acq = key_getacq(saidx);
	if (acq != nullptr) {
		if (held_back(acq))
			return 0;
	} else if ((acq = key_newacq(saidx, now)) == nullptr) {
		return ENOBUFS;
	}
	key_reply r(SADB_ACQUIRE, satype);
	r.hdr()->sadb_msg_seq = acq->seq;
	if (!key_put_address(r, SADB_EXT_ADDRESS_SRC, saidx->src) ||
	    !key_put_address(r, SADB_EXT_ADDRESS_DST, saidx->dst))
		return ENOBUFS;
	if (sp != nullptr) {
		sadb_x_policy xp = {sizeof xp / 8, SADB_X_EXT_POLICY, uint16_t(sp->policy), sp->dir, 0,
		    sp->id, 0};
		if (!r.put(&xp, sizeof xp))
			return ENOBUFS;
	}
	uint32_t before = r.len;
	// key_getprop can fail after its header is already in; cutting back to the saved length keeps
	// half a proposal out of the message.
	if (!key_getprop(r, saidx))
		r.len = before;
	r.send_kernel();
	return 0;
}

int
key_spdacquire(const secpolicy *sp, uint64_t now)
{
	if (sp == nullptr)
		panic("key_spdacquire: NULL pointer is passed.");
	if (sp->spidx == nullptr)
		return EOPNOTSUPP;
	if (secspacq *a = key_getspacq(sp->spidx)) {
		if (held_back(a))
			return 0;
	} else {
		if ((a = key_newspacq(sp->spidx, now)) == nullptr)
			return ENOBUFS;
		// Counts the message about to go out, so the first round holds back one call fewer than
		// later ones, which restart at 0.
		a->count = 1;
	}
	key_reply r(SADB_X_SPDACQUIRE, 0);
	if (!key_put_policy(r, sp))
		return ENOBUFS;
	r.send_kernel();
	return 0;
}

void
key_expire(secasvar *sav)
{
	if (sav == nullptr)
		panic("key_expire: NULL pointer is passed.");
	const key_lifetime *c = sav->lft_c, *s = sav->lft_s;
	if (c == nullptr || s == nullptr)
		return;
	key_reply r(SADB_EXPIRE, key_proto2satype(sav->sah->saidx.proto));
	r.hdr()->sadb_msg_seq = sav->seq;
	r.hdr()->sadb_msg_reserved = uint16_t(sav->refcnt);
	// The soft lifetime is copied as stored, which works because key_setlifetime fills in its
	// length and type. If one put fails, nothing is sent.
	bool ok = key_put_sa(r, sav) &&
	    put_lifetime(r, SADB_EXT_LIFETIME_CURRENT, c->allocations, c->bytes, c->addtime,
		c->usetime) &&
	    r.put(s, sizeof *s) && key_put_address(r, SADB_EXT_ADDRESS_SRC, sav->sah->saidx.src) &&
	    key_put_address(r, SADB_EXT_ADDRESS_DST, sav->sah->saidx.dst);
	if (ok)
		r.send_kernel();
}

void
key_spdexpire(secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_spdexpire: NULL pointer is passed.");
	key_reply r(SADB_X_SPDEXPIRE, 0);
	bool ok = put_lifetime(r, SADB_EXT_LIFETIME_CURRENT, 0, 0, sp->created, sp->lastused) &&
	    put_lifetime(r, SADB_EXT_LIFETIME_HARD, 0, 0, sp->lifetime, sp->validtime) &&
	    key_put_selector(r, sp) && key_put_policy(r, sp);
	if (ok)
		r.send_kernel();
}

void
key_timehandler(uint64_t now)
{
	key_timehandler_sp(now, key_spdexpire);
	key_timehandler_sa(now, key_expire);
	key_sp_release_dead_sas();
	key_timehandler_acq(now);
}

} // namespace kernel::keydb
