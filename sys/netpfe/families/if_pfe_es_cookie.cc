// The SA cookies of an encryption-services device: 2048 ids in pairs
// (2k for the encrypting SA, 2k+1 for the decrypting one), one bit each
// in the device's bitmap. The card and the engines know a tunnel-mode SA
// by its cookie.

#include "netpfe/families/if_pfe_es.h"

#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netinet/ipsec/in_ipsec.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Adding a tunnel-mode SA takes a free bit in its device's bitmap, stores the id in the SA and
// then hands the SA to ipsec_if_set_sadb_cookie; a delete calls ipsec_if_delete_sadb_cookie first,
// then frees the bit and puts IPSEC_NO_COOKIE in the SA. if_pfe_es_sadb_config drives both paths,
// while if_pfe_es_remove_cookie frees just the bit. The bitmap and sadbe_cookie have to agree,
// because a release finds its bit through the stored id. On a state replica the id is not chosen
// here but taken from the SA's replication items.
constexpr uint32_t REP_KIND = 3, REP_COOKIE = 4;

bool
taken(const uint8_t *bits, uint32_t id)
{
	// Id 13 is bit 5 of byte 1 (13 >> 3 is 1, 13 & 7 is 5). The range is not tested here, so
	// callers compare the id with IPSEC_COOKIES_PER_DEV first.
	return (bits[id >> 3] >> (id & 7)) & 1;
}

void
set_taken(uint8_t *bits, uint32_t id, bool on)
{
	if (on)
		bits[id >> 3] = uint8_t(bits[id >> 3] | (1u << (id & 7)));
	else
		bits[id >> 3] = uint8_t(bits[id >> 3] & ~(1u << (id & 7)));
}

bool
parity_ok(uint32_t id, int is_encrypt)
{
	return (id & 1) == (is_encrypt ? 0u : 1u);
}

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

void
rep_store(uint32_t kind, uint32_t slot, uint32_t value, void *out, uint32_t)
{
	// Other items leave *out alone, so the 0 set by master_cookie stays when no cookie item is
	// found.
	if (kind == REP_KIND && slot == REP_COOKIE)
		*static_cast<uint16_t *>(out) = uint16_t(value);
}

// The cookie the master gave a replayed SA (its replication items), else
// 0.
uint16_t
master_cookie(const ipsec_sadb_entry *sa)
{
	uint16_t cookie = 0;
	if (!replicated() || sa->repinfo.len == 0)
		return 0;
	if_info info = {const_cast<uint8_t *>(sa->repinfo.data), sa->repinfo.len, IFINFO_TLVS};
	(void)if_process_obj_index(&info, rep_store, &cookie, sizeof cookie);
	return cookie;
}

// The device bitmap of the SA's family, logging as the SA add and delete
// do: 6 without family, 22 without bitmap; -1 for an SA that names no
// device and needs no cookie.
int
bitmap_of(const ipsec_sadb_entry *sa, int op, iff **fout, uint8_t **bits)
{
	iff *f = sadbe_iff(sa);
	if (f == nullptr) {
		// A tunnel of the routing engine's own traffic names no card.
		if (sa->sadbe_ifd_name[0] == 0)
			return -1;
		// A delete may come after the family is gone, so it returns ENXIO without a log line.
		if (op == SADB_OP_ADD)
			kern_log(LOG_ERR, "CRYPTO:%s: No iff configured, SA index %d.\n",
			    "if_pfe_es_sadb_config", int(sa->sadbe_index));
		return ENXIO;
	}
	ifd *d = f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
	*bits = ipsec_iff_is(f) ? if_pfe_es_cookie_bitmap(d) : nullptr;
	if (*bits == nullptr) {
		kern_log(LOG_ERR, "CRYPTO: Failed to get config  for ifd %s\n",
		    d != nullptr ? d->ifd_name : "");
		return EINVAL;
	}
	*fout = f;
	return 0;
}

} // namespace

// On entry *cookie is the wanted id, which counts on a replica only; on return it is the id taken,
// or IF_PFE_ES_COOKIE_NONE on failure. A replica takes the wanted id, an SA whose mate has a
// cookie takes the other half of that pair, and otherwise the lowest wholly free pair is used.
int
if_pfe_es_cookie_alloc(uint8_t *bits, iff *f, int is_encrypt, uint16_t *cookie)
{
	static const char fn[] = "if_pfe_es_cookie_alloc";
	const uint16_t want = *cookie;
	*cookie = IF_PFE_ES_COOKIE_NONE;
	if (bits == nullptr)
		return EINVAL;
	if (replicated()) {
		// There is no fallback to another id, since a replica that picked its own would differ
		// from its master.
		if (want >= IPSEC_COOKIES_PER_DEV || !parity_ok(want, is_encrypt) || taken(bits, want))
			return EINVAL;
		set_taken(bits, want, true);
		*cookie = want;
		return 0;
	}
	uint16_t mate;
	if (f != nullptr && ipsec_if_get_sadb_cookie_mate(f, is_encrypt, &mate) != 0) {
		// Flipping the low bit gives the other half of the pair: mate 6 yields 7, mate 7 yields 6.
		const uint32_t id = uint32_t(mate) ^ 1u;
		if (id < IPSEC_COOKIES_PER_DEV && parity_ok(id, is_encrypt) && !taken(bits, id)) {
			set_taken(bits, id, true);
			*cookie = uint16_t(id);
			return 0;
		}
		kern_log(LOG_ERR, "%s: mate cannot be allocated: cookie %d is_encrypt %d bit_test %d\n",
		    fn, int(id), is_encrypt, id < IPSEC_COOKIES_PER_DEV ? int(taken(bits, id)) : 0);
		// Going on to the scan instead would put the two directions of one tunnel in different
		// pairs.
		return EINVAL;
	}
	for (uint32_t id = 0; id < IPSEC_COOKIES_PER_DEV; id++) {
		// Both halves must be free, so that the mate's id is still there when it is asked for.
		// With 0 and 3 taken, an encrypting SA passes over 0 and 2 and gets 4.
		if (taken(bits, id) || taken(bits, id ^ 1u) || !parity_ok(id, is_encrypt))
			continue;
		set_taken(bits, id, true);
		*cookie = uint16_t(id);
		return 0;
	}
	kern_log(LOG_ERR, "%s: cookie space exhausted: is_encrypt %d\n", fn, is_encrypt);
	return EINVAL;
}

int
if_pfe_es_cookie_remove(uint8_t *bits, uint16_t cookie)
{
	if (bits == nullptr || cookie >= IPSEC_COOKIES_PER_DEV || !taken(bits, cookie)) {
		kern_log(LOG_ERR, "%s: cookie %d is not allocated!\n", "if_pfe_es_cookie_remove",
		    int(cookie));
		return -1;
	}
	set_taken(bits, cookie, false);
	return 0;
}

int
if_pfe_es_sadb_config(ipsec_sadb_entry *sa, int op)
{
	if (op != SADB_OP_ADD && op != SADB_OP_DELETE)
		return 0;
	if (sa == nullptr)
		return EINVAL;
	if (sa->sadbe_mode != SADB_MODE_TUNNEL)
		return 0;
	kern_log(LOG_DEBUG, "CRYPTO:%s: op:%d SA:%s, spi:%x, proto:%d\n", "if_pfe_es_sadb_config",
	    op, sa->sadbe_name, unsigned(be32(sa->sadbe_spi)), int(sa->sadbe_proto));
	iff *f;
	uint8_t *bits;
	// The -1 of an SA that names no device becomes success, as there is nothing to allocate or
	// free.
	if (int e = bitmap_of(sa, op, &f, &bits))
		return e < 0 ? 0 : e;
	const int is_encrypt = sa->sadbe_dir != SADB_DIR_IN;
	if (op == SADB_OP_ADD) {
		uint16_t cookie = master_cookie(sa);
		if (int e = if_pfe_es_cookie_alloc(bits, f, is_encrypt, &cookie)) {
			kern_log(LOG_ERR, "Could not allocate cookie: sa %d cookie %d\n",
			    int(sa->sadbe_index), int(cookie));
			return e;
		}
		// Stored before the next call, which gets the SA and not the cookie.
		sa->sadbe_cookie = cookie;
		if (int e = ipsec_if_set_sadb_cookie(f, sa, is_encrypt)) {
			(void)if_pfe_es_cookie_remove(bits, cookie);
			// With the bit freed as well, a failed add leaves no id taken.
			sa->sadbe_cookie = IPSEC_NO_COOKIE;
			return e;
		}
		return 0;
	}
	if (sa->sadbe_cookie == IPSEC_NO_COOKIE)
		return 0;
	(void)ipsec_if_delete_sadb_cookie(f, sa, is_encrypt);
	if (if_pfe_es_cookie_remove(bits, sa->sadbe_cookie) != 0) {
		kern_log(LOG_ERR, "Could not remove cookie: sa %d cookie %d\n", int(sa->sadbe_index),
		    int(sa->sadbe_cookie));
		// Cleared on failure too, so that a later delete does not try an id that may by then
		// belong to another SA.
		sa->sadbe_cookie = IPSEC_NO_COOKIE;
		return EINVAL;
	}
	sa->sadbe_cookie = IPSEC_NO_COOKIE;
	return 0;
}

void
if_pfe_es_remove_cookie(ipsec_sadb_entry *sa)
{
	if (sa == nullptr || sa->sadbe_mode != SADB_MODE_TUNNEL || sa->sadbe_cookie == IPSEC_NO_COOKIE)
		return;
	iff *f;
	uint8_t *bits;
	if (bitmap_of(sa, SADB_OP_DELETE, &f, &bits) != 0)
		return;
	if (if_pfe_es_cookie_remove(bits, sa->sadbe_cookie) != 0)
		kern_log(LOG_ERR, "CRYPTO(%s): could not remove cookie id: %d\n",
		    "if_pfe_es_remove_cookie", int(sa->sadbe_cookie));
	sa->sadbe_cookie = IPSEC_NO_COOKIE;
}

} // namespace kernel
