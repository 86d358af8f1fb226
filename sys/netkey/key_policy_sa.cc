// What a packet path asks of the two databases: the SA a policy's request
// wants (asking the daemons for one when there is none), and the inbound
// tunnel policy of a decapsulated packet. No packet path of this system
// calls them; they keep the databases' interface whole.

#include "netipsec/ipsec_log.h"
#include "netkey/key_reply.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel::keydb {

namespace {

// Tells the registered daemons that a prefer-new lookup killed an SA.
void
announce_delete(secasvar *sav)
{
	key_reply r(SADB_DELETE, key_proto2satype(sav->sah->saidx.proto));
	// Counts the references left once the caller drops its own, so 2 is sent as 1; this must run
	// before key_freesav.
	r.hdr()->sadb_msg_reserved = uint16_t(sav->refcnt - 1);
	if (key_put_address(r, SADB_EXT_ADDRESS_SRC, sav->sah->saidx.src) &&
	    key_put_address(r, SADB_EXT_ADDRESS_DST, sav->sah->saidx.dst) && key_put_sa(r, sav))
		r.send_kernel();
}

} // namespace

secasvar *
key_do_allocsa_policy(secashead *sah, uint8_t state)
{
	secasvar *best = nullptr;
	for (secasvar *s = sah->savtree[state], *n; s != nullptr; s = n) {
		// The successor is read first, since s may leave this list and be freed below.
		n = s->state_next;
		if (best == nullptr) {
			best = s;
			continue;
		}
		if (key_tun.preferred_oldsa) {
			if (s->lft_c->addtime < best->lft_c->addtime)
				best = s;
			continue;
		}
		// Prefer new: the older of the two goes.
		secasvar *old = s;
		// With addtimes 10, 30, 20 in list order, 10 dies when 30 is met, then 20 dies against 30.
		// On a tie the later entry dies.
		if (s->lft_c->addtime > best->lft_c->addtime) {
			old = best;
			best = s;
		}
		// The announcement reads the SA and its head, so the reference is dropped last.
		key_sa_chgstate(old, SADB_SASTATE_DEAD);
		announce_delete(old);
		key_freesav(old);
	}
	if (best != nullptr)
		best->refcnt++;
	return best;
}

secasvar *
key_allocsa_policy(const secasindex *saidx)
{
	secashead *sah = key_getsah(saidx);
	if (sah == nullptr)
		return nullptr;
	const uint8_t prefer_old[] = {SADB_SASTATE_DYING, SADB_SASTATE_MATURE};
	const uint8_t prefer_new[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING};
	// The first list holding an SA decides; ages are not compared across the two states.
	for (uint8_t st : key_tun.preferred_oldsa ? prefer_old : prefer_new)
		if (secasvar *sav = key_do_allocsa_policy(sah, st))
			return sav;
	return nullptr;
}

int
key_checkrequest(ipsecrequest *isr, const secasindex *saidx, uint64_t now)
{
	if (isr == nullptr || saidx == nullptr)
		panic("key_checkrequest: NULL pointer is passed.");
	if (isr->level != IPSEC_LEVEL_USE && isr->level != IPSEC_LEVEL_REQUIRE)
		panic("key_checkrequest: Invalid policy defined.");
	// The request gives back its previous SA before every lookup, so the choice is made afresh
	// each time.
	if (isr->sav != nullptr) {
		key_freesav(isr->sav);
		isr->sav = nullptr;
	}
	// The reference taken by the lookup now belongs to the request.
	if ((isr->sav = key_allocsa_policy(saidx)) != nullptr)
		return 0;
	if (int e = key_acquire(saidx, isr->sp, now); e != 0) {
		ipseclog(LOG_DEBUG, "key_checkrequest: error %d returned from key_acquire.\n", e);
		return e;
	}
	// Even a successful acquire leaves the request without an SA for now.
	return ENOENT;
}

secpolicy *
key_gettunnel(const uint8_t *osrc, const uint8_t *odst, const uint8_t *isrc, const uint8_t *idst,
    uint64_t now)
{
	if (isrc[1] != idst[1]) {
		ipseclog(LOG_ERR, "protocol family mismatched %u != %u\n", isrc[1], idst[1]);
		return nullptr;
	}
	struct ctx {
		const uint8_t *osrc, *odst, *isrc, *idst;
		secpolicy *hit;
	} c{osrc, odst, isrc, idst, nullptr};
	key_foreach_sp(
	    [](secpolicy *sp, void *p) {
		    auto *c = static_cast<ctx *>(p);
		    if (sp->dir != IPSEC_DIR_INBOUND || sp->state != IPSEC_SPSTATE_ALIVE)
			    return true;
		    const ipsecrequest *last = nullptr;
		    for (const ipsecrequest *r = sp->req; r != nullptr; r = r->next) {
			    if (r->saidx.mode != IPSEC_MODE_TUNNEL)
				    continue;
			    if (last == nullptr) {
				    // The first tunnel request is tested against the policy's selector: a copy
				    // gets the inner addresses and keeps the other fields, which therefore match
				    // themselves. A mismatch ends this policy only, and the walk goes on.
				    if (sp->spidx != nullptr) {
					    secpolicyindex inner = *sp->spidx;
					    memcpy(inner.src, c->isrc, c->isrc[0] <= KEY_SOCKADDR_MAX
						    ? c->isrc[0] : KEY_SOCKADDR_MAX);
					    memcpy(inner.dst, c->idst, c->idst[0] <= KEY_SOCKADDR_MAX
						    ? c->idst[0] : KEY_SOCKADDR_MAX);
					    if (!key_spidx_match_masked(sp->spidx, &inner))
						    break;
				    }
			    } else if (!key_sockaddr_eq(last->saidx.src, c->isrc, false) ||
				!key_sockaddr_eq(last->saidx.dst, c->idst, false)) {
				    // A later tunnel must follow one whose end points are the inner addresses;
				    // otherwise it is skipped and last stays put.
				    continue;
			    }
			    last = r;
			    if (key_sockaddr_eq(r->saidx.src, c->osrc, false) &&
				key_sockaddr_eq(r->saidx.dst, c->odst, false)) {
				    c->hit = sp;
				    // Returning false ends the walk, so the first matching policy wins.
				    return false;
			    }
		    }
		    return true;
	    },
	    &c);
	if (c.hit != nullptr) {
		c.hit->lastused = now;
		c.hit->refcnt++;
	}
	return c.hit;
}

void
key_sp_release_dead_sas()
{
	key_foreach_sp(
	    [](secpolicy *sp, void *) {
		    for (ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next)
			    if (isr->sav != nullptr && isr->sav->state == SADB_SASTATE_DEAD) {
				    key_freesav(isr->sav);
				    // Cleared so that the next key_checkrequest does not drop the same reference
				    // again.
				    isr->sav = nullptr;
			    }
		    return true;
	    },
	    nullptr);
}

} // namespace kernel::keydb
