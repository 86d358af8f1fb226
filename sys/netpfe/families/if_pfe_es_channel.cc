// The card channels of an encryption-services unit's SAs: the unit an
// outbound SA's traffic leaves through, and whether the SA wants its
// channel, kept in the SA's ifstate record for the engines' updates.

#include "ifjournal/ifs_sadb_records.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netpfe/families/if_pfe_es.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
set_channel_wanted(ipsec_sadb_entry *sa, bool wanted)
{
	if (sa->sadbe_ifstate != nullptr)
		reinterpret_cast<rts_sadb_ifstate *>(sa->sadbe_ifstate)->channel_open = wanted ? 1 : 0;
}

const char *
unit_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

} // namespace

void
if_pfe_es_tunnel_set_encap_ifl(if_tunnel_cookie *c, int op, rnh *nh)
{
	if (c == nullptr || c->tc_owner == nullptr)
		return;
	// A delete clears what an add set whether or not it names the next
	// hop the tunnel went through.
	if (nh == nullptr && op != IF_TUNNEL_ENCAP_DELETE)
		return;
	ifl *l = c->tc_owner;
	iff *f = iff_find(l, AF_INET_RT);
	if (f == nullptr) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: No iff configured\n", unit_name(l));
		return;
	}
	uint16_t enc = 0, dec = 0;
	ipsec_get_sa_index_from_iff(f, &enc, &dec);
	if (enc == IPSEC_NO_COOKIE) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: No SA configured\n", unit_name(l));
		return;
	}
	ipsec_sadb_entry *sa = ipsec_get_sadb_entry_from_iff(f, enc, 1);
	if (sa == nullptr) {
		kern_log(LOG_DEBUG,
		    "CRYPTO: %s: could not locate SA with encrypt_cookie %d decrypt cookie %d ifl %u\n",
		    unit_name(l), int(enc), int(dec), l->ifl_index);
		return;
	}
	// An unresolved far end leaves by no unit (its route only rejects):
	// the SA then wants no channel.
	const bool resolved = c->tc_tracker != nullptr && !c->tc_tracker->it_unresolved;
	ifl *encap = resolved && nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl :
	    nullptr;
	if (op == IF_TUNNEL_ENCAP_CHANGE && c->tc_encap == nullptr)
		op = IF_TUNNEL_ENCAP_ADD;
	kern_log(LOG_DEBUG, "CRYPTO: %s: op %d encrypt_cookie %d ifl %u encap_ifl %u\n",
	    unit_name(l), op, int(enc), l->ifl_index, encap != nullptr ? encap->ifl_index : ~0u);
	switch (op) {
	case IF_TUNNEL_ENCAP_ADD:
	case IF_TUNNEL_ENCAP_CHANGE:
		c->tc_encap = encap;
		c->tc_encap_wanted = 1;
		set_channel_wanted(sa, encap != nullptr);
		break;
	case IF_TUNNEL_ENCAP_DELETE:
		c->tc_encap = nullptr;
		c->tc_encap_wanted = 0;
		set_channel_wanted(sa, false);
		break;
	default:
		kern_log(LOG_ERR, "Unexpected op-type %d in %s\n", op, "if_pfe_es_tunnel_set_encap_ifl");
		return;
	}
	sadb_change(sa, SADB_CHG_CHANNEL);
}

void
if_pfe_es_release_channel(ifl *l, uint16_t cookie, int is_encrypt)
{
	iff *f = iff_find(l, AF_INET_RT);
	if (f == nullptr) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: No iff configured\n", unit_name(l));
		return;
	}
	ipsec_sadb_entry *sa = ipsec_get_sadb_entry_from_iff(f, cookie, is_encrypt);
	if (sa == nullptr) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: could not locate SA with channel index %d ifl %u\n",
		    unit_name(l), int(cookie), l->ifl_index);
		return;
	}
	set_channel_wanted(sa, false);
	sadb_change(sa, SADB_CHG_CHANNEL);
}

ifl *
if_pfe_es_encap_unit(ifl *l)
{
	iff *f = l != nullptr ? iff_find(l, AF_INET_RT) : nullptr;
	tunnel_cookie *c = f != nullptr ? ipsec_get_tunnel_from_iff(f) : nullptr;
	return c != nullptr ? c->tc_encap : nullptr;
}

} // namespace kernel
