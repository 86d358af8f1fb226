// The next hops of the tunnel-mode SAs bound to an IPsec family: an
// outbound SA becomes an encrypt next hop (with the crypto next hop that
// names it and an attachment to the tracker of the peer's route), an
// inbound SA a decrypt next hop with a decrypt route in the transit
// table, and an SA of neither direction a pass-through next hop. Each
// rewrite tells the card what to do with the packets it precedes.

#include "netinet/ipsec/in_ipsec.h"

#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "net/ipsec/ipsec_sadb.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t PROTO_ESP = 50, PROTO_AH = 51;
constexpr uint8_t RT_IFHOST = 9;
// ESP: 4 + 4 of addresses, 1 of protocol and 4 of SPI make 13 bytes, 104 bits. AH has 4 zero bytes
// before the SPI, so 17 bytes, 136 bits.
constexpr uint16_t ESP_KEY_BITS = 104, AH_KEY_BITS = 136;
constexpr uint32_t AH_ROUTE_WORD = 0x3c00;
// Slots of rep_index, one for each kind of next hop that new_nh makes.
enum : uint32_t { REP_ENCRYPT = 0, REP_DECRYPT = 1, REP_PASS = 2, REP_CRYPTO = 3 };

// The replicated indexes of the SA being turned into next hops.
uint32_t rep_index[IPSEC_REP_ITEMS];

// Called for each replicated item; keeps those of kind 3 and drops a slot that lies beyond the
// array, whose size is given in bytes.
void
rep_store(uint32_t kind, uint32_t slot, uint32_t value, void *array, uint32_t size)
{
	if (kind == 3 && slot < size / sizeof(uint32_t))
		static_cast<uint32_t *>(array)[slot] = value;
}

// On a replicating backup the master's items of the SA give the indexes.
void
rep_load(const ipsec_sadb_entry *sa)
{
	// Cleared even when nothing is loaded: an index of 0 lets the next-hop layer assign one.
	memset(rep_index, 0, sizeof rep_index);
	if (!in_is_state_replica() || sa == nullptr || sa->repinfo.len == 0)
		return;
	if_info info = {sa->repinfo.data, sa->repinfo.len, IFINFO_TLVS};
	(void)if_process_obj_index(&info, rep_store, rep_index, sizeof rep_index);
}

// rep_index is shared by all SAs, so the indexes live only as long as this object. The destructor
// clears them on every way out, and the next SA cannot pick up the indexes of this one.
struct rep_scope {
	explicit rep_scope(const ipsec_sadb_entry *sa) { rep_load(sa); }
	~rep_scope() { memset(rep_index, 0, sizeof rep_index); }
};

// The first two bytes of a key block hold its algorithm; only 2 and 3 make the key count in the
// choice of a transform.
bool
key_usable(const sadb_block &k)
{
	if (k.data == nullptr || k.len < 2)
		return false;
	uint16_t alg;
	memcpy(&alg, k.data, 2);
	return alg == 2 || alg == 3;
}

// An IPv4 socket address's four address bytes, zeros otherwise.
void
addr4(const uint8_t *sa, uint8_t held, uint8_t *out)
{
	// The bytes held are checked before the address's own length byte is read. Anything but a full
	// IPv4 address gives zeros, so the output is always written.
	if (held >= 8 && sa[0] >= 8 && sa[1] == AF_INET_RT)
		memcpy(out, sa + 4, 4);
	else
		memset(out, 0, 4);
}

uint8_t
ttl_of(const ipsec_sadb_entry *sa)
{
	return sa->sadbe_ttl != 0 ? sa->sadbe_ttl : IPSEC_TTL_DEFAULT;
}

// Builds the rewrite: cookie in bytes 0 and 1 (big-endian), TTL in 2, transform in 3, SPI in 4 to
// 7, then source at 8 and destination at 12. A bundle puts its second SPI at 8, which moves the
// addresses to 12 and 16. encrypt_add reads the destination back from these offsets.
uint32_t
encrypt_rewrite(const ipsec_sadb_entry *sa, uint16_t cookie, uint8_t *rw)
{
	memset(rw, 0, 20);
	const uint8_t x = ipsec_encrypt_transform(sa);
	be16_put(rw, cookie);
	rw[2] = ttl_of(sa);
	rw[3] = x;
	memcpy(rw + 4, &sa->sadbe_spi, 4);
	uint32_t at = 8;
	if (x == IPSEC_XFORM_BUNDLE) {
		memcpy(rw + 8, &sa->sadbe_aux_spi, 4);
		at = 12;
	}
	addr4(sa->sadbe_src, sa->src_len, rw + at);
	addr4(sa->sadbe_dst, sa->dst_len, rw + at + 4);
	return x == IPSEC_XFORM_BUNDLE ? IPSEC_RW_BUNDLE : IPSEC_RW_ENCRYPT;
}

const char *
unit_name(const iff *f)
{
	return f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr ?
	    f->iff_ifl->ifl_ifd->ifd_name : "?";
}

ipsec_ifl *
unit_of(iff *f)
{
	return ipsec_ifl_of(f->iff_ifl);
}

// Clears from the name on; what lies before that offset, set when the family was made, stays.
void
clear_sa_info(ipsec_iff *x)
{
	if (x->sa_info != nullptr)
		memset(reinterpret_cast<uint8_t *>(x->sa_info) + IPSEC_SA_INFO_NAME_OFF, 0,
		    sizeof(ipsec_iff_sa_info) - IPSEC_SA_INFO_NAME_OFF);
}

void
note_sa(ipsec_iff *x, const ipsec_sadb_entry *sa)
{
	if (x->sa_info != nullptr)
		strlcpy(x->sa_info->sa_name, sa->sadbe_name, sizeof x->sa_info->sa_name);
	x->in.base.iff_flags |= IPSEC_IFFF_SA_BOUND;
}

// Only allocates and fills in: the caller still has to attach the next hop. Its index is the
// master's on a replicating backup, else 0.
rnh *
new_nh(iff *f, uint32_t slot, uint8_t type, size_t size)
{
	rnh *nh = rnh_alloc2(size, rep_index[slot], 0);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_output = in_ipsec_output;
	nh->rnh_iff = f;
	nh->rnh_type = type;
	return nh;
}

// Gives back the reference encrypt_add took with rnh_ref, then detaches, so it fits only next hops
// that were referenced that way.
void
drop_nh(rnh *nh)
{
	rnh_unref(nh);
	rnh_detach(nh);
}

// The unit's down bits from a tunnel down state.
uint32_t
down_bits(int down)
{
	if (down == 0)
		return 0;
	return down == IF_TUNNEL_LOOP ? IPSEC_IFL_DOWN2 : IPSEC_IFL_DOWN;
}

// Op 1 and 2 of an outbound SA.
int
encrypt_add(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op)
{
	// Builds or updates the encrypt next hop, stops if its rewrite is unchanged, then ties the
	// unit to the tracker of the peer and takes over its MTU and down state. The next hops are
	// attached or announced last, once the tracker is settled.
	ipsec_iff *x = ipsec_iff_of(f);
	ipsec_ifl *u = unit_of(f);
	ifl *l = f->iff_ifl;
	rtb *t = u->transit;
	const char *name = unit_name(f);
	rnh *enh = x->encrypt_nh;
	const bool existed = enh != nullptr;
	uint8_t old_rw[20] = {};
	uint8_t old_dst[4] = {};
	uint16_t old_cookie = IPSEC_NO_COOKIE;
	bool had_encap = false;
	if (existed) {
		enh->rnh_type = RNH_UNICAST;
		enh->rnh_kflags = 0;
		// The old rewrite is saved before it is overwritten: it is the only record here of the
		// previous cookie and peer, needed to remove the old channel and to see whether the peer
		// moved.
		memcpy(old_rw, ipsec_rnh_of(enh)->rewrite, sizeof old_rw);
		old_cookie = be16_get(old_rw);
		memcpy(old_dst, old_rw + (old_rw[3] == IPSEC_XFORM_BUNDLE ? 16 : 12), 4);
		// Noted now because the encapsulation is set again further down.
		had_encap = x->tunnel.tc_encap != nullptr;
	} else {
		if ((enh = new_nh(f, REP_ENCRYPT, RNH_UNICAST, sizeof(ipsec_rnh))) == nullptr)
			return ENOMEM;
		x->encrypt_nh = enh;
	}
	const bool new_crypto = x->crypto_nh == nullptr;
	if (new_crypto) {
		rnh *c = new_nh(f, REP_CRYPTO, RNH_CRYPTO, sizeof(ipsec_crypto_rnh));
		if (c == nullptr) {
			// Only an encrypt next hop made in this call is undone; an existing one stays with the
			// family.
			if (!existed) {
				rnh_detach(enh);
				x->encrypt_nh = nullptr;
			}
			return ENOMEM;
		}
		auto *cn = reinterpret_cast<ipsec_crypto_rnh *>(c);
		cn->encrypt_nh = enh;
		strlcpy(cn->sa_name, sa->sadbe_name, sizeof cn->sa_name);
		x->crypto_nh = c;
	}
	ipsec_rnh *en = ipsec_rnh_of(enh);
	// Set before the comparison, so the next hop names the new SA even when the rewrite turns out
	// the same.
	en->sa = sa;
	en->role = IPSEC_ROLE_ENCRYPT;
	en->unit = l;
	const uint32_t len = encrypt_rewrite(sa, cookie, en->rewrite);
	const bool bundle = len == IPSEC_RW_BUNDLE;
	// The same 20 bytes mean the same cookie, TTL, transform, SPIs and peer, so tracker, channel
	// and next hops can all stay.
	if (existed && memcmp(old_rw, en->rewrite, sizeof old_rw) == 0) {
		kern_log(LOG_DEBUG, bundle ? "CRYPTO:%s: No change in Bundle Encr Rewrite String\n" :
		    "CRYPTO:%s: No change in Encr Rewrite String\n", name);
		return 0;
	}
	uint32_t w[5];
	for (int i = 0; i < 5; i++)
		w[i] = be32_get(en->rewrite + 4 * i);
	if (bundle)
		kern_log(LOG_DEBUG, "CRYPTO: %s - Bundle rw: 0x%x 0x%x 0x%x 0x%x 0x%x\n", name,
		    w[0], w[1], w[2], w[3], w[4]);
	else
		kern_log(LOG_DEBUG, "CRYPTO: %s - rw: 0x%x 0x%x 0x%x 0x%x\n", name, w[0], w[1],
		    w[2], w[3]);
	x->tunnel.tc_rtchange = ipsec_rtchange;
	x->tunnel.tc_owner = l;
	x->tunnel.tc_link = IFT_LINK_ES;
	uint8_t dst[4];
	memcpy(dst, en->rewrite + (bundle ? 16 : 12), 4);
	uint32_t mtu = 0;
	uint8_t down = 0;
	bool moved = false;
	// A next hop can exist without a tracker, as when a pass-through SA made it, so both are
	// tested.
	if (!existed || x->tunnel.tc_tracker == nullptr) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: Adding new iftd\n", name);
		if (int e = if_tunnel_add(t, &x->tunnel, dst, 32, &mtu, &down)) {
			kern_log(LOG_ERR, "CRYPTO: Failed to add tunnel for destination\n");
			reinterpret_cast<ipsec_crypto_rnh *>(x->crypto_nh)->encrypt_nh = nullptr;
			rnh_detach(x->crypto_nh);
			x->crypto_nh = nullptr;
			rnh_detach(enh);
			x->encrypt_nh = nullptr;
			return e;
		}
		moved = true;
	} else if (memcmp(old_dst, dst, 4) != 0) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: Changing iftd\n", name);
		// The tracker of the new peer is obtained before the cookie leaves the old one, so on
		// failure the cookie is still attached there.
		if_tunnel *to = if_tunnel_new(t, dst, 32);
		if (to == nullptr) {
			kern_log(LOG_ERR, "CRYPTO: Failed to add tunnel for destination\n");
			return ENOMEM;
		}
		if_tunnel_change(to, &x->tunnel, &mtu, &down);
		moved = true;
	}
	// mtu and down were filled in only if the cookie was added or moved; with the same peer the
	// unit keeps its present state.
	if (moved) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: iftd mtu:%u, down:%d\n", name, mtu, down);
		u->down = uint8_t(down);
		const uint32_t bits = down_bits(down);
		const bool flag_change = (l->ifl_flags & IPSEC_IFL_DOWN_MASK) != bits;
		l->ifl_flags = (l->ifl_flags & ~IPSEC_IFL_DOWN_MASK) | bits;
		int mtu_change = 0;
		// A tunnel that is down has no usable path MTU, so the old one stays.
		if (down == 0 && mtu != u->path_mtu) {
			u->path_mtu = mtu < IPSEC_MTU_MIN ? IPSEC_MTU_MIN : mtu;
			mtu_change = ipsec_set_mtu(l, nullptr, 0, 1);
		}
		// Flag change (1) and MTU change (8) go out as one notice: both together give 9.
		if (flag_change || mtu_change != 0)
			ifl_kern_change(l, (flag_change ? 1u : 0u) | uint32_t(mtu_change));
	}
	// A new crypto next hop is attached only now, after the tracker step that could still fail.
	// The reference is the one drop_nh gives back.
	if (new_crypto) {
		rnh_ref(x->crypto_nh);
		rnh_attach(x->crypto_nh);
	}
	// The channel is known by its cookie, so the old one has to be named here, not the cookie just
	// written into the rewrite.
	if (had_encap && ipsec_es != nullptr && ipsec_es->remove_channel != nullptr)
		ipsec_es->remove_channel(l, old_cookie, 1);
	kern_log(LOG_DEBUG, "CRYPTO: %s: add channel for ifl %u\n", name, l->ifl_index);
	if_tunnel *tr = x->tunnel.tc_tracker;
	// The tracker may have no route yet; the encapsulation is then set with a null next hop.
	if_tunnel_set_encap_ifl(&x->tunnel, IF_TUNNEL_ENCAP_ADD,
	    tr != nullptr && tr->it_route != nullptr ? tr->it_route->rt_nh : nullptr);
	// An existing next hop is already attached and referenced, so its change is only announced.
	if (existed) {
		rnh_change(enh);
	} else {
		rnh_ref(enh);
		rnh_attach(enh);
	}
	// Has an effect for an add only; on a change, the family's next hops already have the right
	// type.
	ipsec_update_ifa_nh(f, op);
	note_sa(x, sa);
	return 0;
}

int
encrypt_delete(ipsec_sadb_entry *sa, iff *f)
{
	// Removes the outbound side of the family. A null SA, as family_delete passes, removes
	// whatever is bound.
	ipsec_iff *x = ipsec_iff_of(f);
	ipsec_ifl *u = unit_of(f);
	ifl *l = f->iff_ifl;
	u->path_mtu = IPSEC_MTU_DEFAULT;
	if (rnh *enh = x->encrypt_nh) {
		ipsec_rnh *en = ipsec_rnh_of(enh);
		// After a rekey the next hop may already carry a newer SA. A late delete of the old one,
		// known by its different SPI, must leave it alone.
		if (sa != nullptr && en->sa != nullptr && en->sa->sadbe_spi != sa->sadbe_spi)
			return 0;
		if (sa != nullptr)
			kern_log(LOG_DEBUG, "CRYPTO: %s: Deleting SA %s with SPI:%x\n", unit_name(f),
			    sa->sadbe_name, be32(sa->sadbe_spi));
		// The encapsulation is taken off while the cookie is still on its tracker.
		if (x->tunnel.tc_tracker != nullptr) {
			if_tunnel_set_encap_ifl(&x->tunnel, IF_TUNNEL_ENCAP_DELETE, nullptr);
			if_tunnel_delete(&x->tunnel);
		}
		en->sa = nullptr;
		drop_nh(enh);
		x->encrypt_nh = nullptr;
	}
	if (rnh *c = x->crypto_nh) {
		// The crypto next hop points at the encrypt one, which has just been dropped, so the
		// pointer is cleared before anything else.
		reinterpret_cast<ipsec_crypto_rnh *>(c)->encrypt_nh = nullptr;
		drop_nh(c);
		x->crypto_nh = nullptr;
	}
	// Turns the family's and the addresses' next hops back to discard, so traffic for the tunnel
	// does not leave in the clear.
	ipsec_update_ifa_nh(f, SADB_OP_DELETE);
	// With an inbound SA in slot 0 the family is still bound and keeps its SA information.
	// Otherwise the transmit count is copied to the backup first, because clear_sa_info wipes it.
	if (x->decrypt_nh[0] == nullptr) {
		ipsec_copy_seqno_to_backup_ifl(l, f);
		f->iff_flags &= ~IPSEC_IFFF_SA_BOUND;
		clear_sa_info(x);
	}
	// Without an outbound SA the unit cannot send, so it goes down; one already down causes no
	// second notice.
	if (!(l->ifl_flags & IPSEC_IFL_DOWN)) {
		l->ifl_flags |= IPSEC_IFL_DOWN;
		ifl_kern_change(l, 1);
	}
	return 0;
}

void
decrypt_slot_clear(ipsec_iff *x, ipsec_ifl *u, int i)
{
	// The route goes before the next hop it leads to. Empty slots are skipped, so clearing twice
	// does no harm.
	if (x->decrypt_rt[i] != nullptr)
		rt_delete(u->transit, x->decrypt_rt[i]);
	if (x->decrypt_nh[i] != nullptr) {
		ipsec_rnh_of(x->decrypt_nh[i])->sa = nullptr;
		rnh_detach(x->decrypt_nh[i]);
	}
	x->decrypt_rt[i] = nullptr;
	x->decrypt_nh[i] = nullptr;
}

int
decrypt_add(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op)
{
	// Slot 0 holds the newest inbound SA and slot 1 the one before it, so packets under the old
	// SPI still decrypt during a rekey. An add shifts slot 0 to slot 1; a change works on slot 0
	// in place.
	ipsec_iff *x = ipsec_iff_of(f);
	ipsec_ifl *u = unit_of(f);
	const char *name = unit_name(f);
	if (op == SADB_OP_ADD && x->decrypt_nh[0] != nullptr) {
		// Both slots in use: the older SA must be deleted before a third can come in.
		if (x->decrypt_nh[1] != nullptr) {
			kern_log(LOG_ERR, "CRYPTO: 2 SAs already configured for this iff\n");
			return ENOSPC;
		}
		x->decrypt_nh[1] = x->decrypt_nh[0];
		x->decrypt_rt[1] = x->decrypt_rt[0];
		x->decrypt_nh[0] = nullptr;
		x->decrypt_rt[0] = nullptr;
	}
	rt *old = x->decrypt_rt[0];
	// After a shift both are null and a new next hop is made; a change finds the one in use.
	rnh *nh = old != nullptr ? old->rt_nh : x->decrypt_nh[0];
	const bool fresh = nh == nullptr;
	if (fresh && (nh = new_nh(f, REP_DECRYPT, RNH_LOCAL, sizeof(ipsec_rnh))) == nullptr)
		return ENOMEM;
	ipsec_rnh *n = ipsec_rnh_of(nh);
	uint8_t before[4];
	// Kept to see whether cookie, TTL or transform changed, the 4 bytes a decrypt rewrite consists
	// of.
	memcpy(before, n->rewrite, 4);
	nh->rnh_output = in_ipsec_output;
	nh->rnh_iff = f;
	// The family's table, not the transit one where the decrypt route lies.
	nh->rnh_table = f->iff_rtbindex;
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_kflags = RNHKF_REQUESTED;
	n->sa = sa;
	n->role = IPSEC_ROLE_DECRYPT;
	n->unit = f->iff_ifl;
	be16_put(n->rewrite, cookie);
	n->rewrite[2] = ttl_of(sa);
	n->rewrite[3] = ipsec_decrypt_transform(sa);
	kern_log(LOG_DEBUG, "CRYPTO:%s - rw:0x%x \n", name, be32_get(n->rewrite));
	x->decrypt_nh[0] = nh;
	if (fresh) {
		kern_log(LOG_DEBUG, "CRYPTO:%s: Attaching new rnh\n", name);
		rnh_attach(nh);
	} else if (memcmp(before, n->rewrite, 4) != 0) {
		kern_log(LOG_DEBUG, "CRYPTO:%s: Changing old rnh\n", name);
		rnh_change(nh);
	}
	uint8_t key[20] = {};
	uint32_t word = 0;
	const uint16_t bits = ipsec_decrypt_key(sa, key, &word);
	// decrypt_key holds the key of the route now installed. A change of TTL alone, say, alters the
	// rewrite but not the key, so the next hop was announced above and the route stays.
	if (old != nullptr && old->rt_plen == bits && memcmp(n->decrypt_key, key, sizeof key) == 0) {
		kern_log(LOG_DEBUG, "CRYPTO:%s: No RT change needed\n", name);
		return 0;
	}
	kern_log(LOG_DEBUG, "CRYPTO:%s: Adding new route\n", name);
	rt *r = rt_add(u->transit, bits, key, word, RT_IFHOST, f->iff_ifl->ifl_index, 0, nh,
	    nullptr);
	// The old route goes too, since it leads to the next hop being detached; the slot is left
	// empty.
	if (r == nullptr) {
		n->sa = nullptr;
		rnh_detach(nh);
		x->decrypt_nh[0] = nullptr;
		if (old != nullptr) {
			rt_delete(u->transit, old);
			x->decrypt_rt[0] = nullptr;
		}
		kern_log(LOG_ERR, "CRYPTO: Route add for decrypt failed\n");
		return ENOMEM;
	}
	memcpy(n->decrypt_key, key, sizeof n->decrypt_key);
	x->decrypt_rt[0] = r;
	// Deleted only after the new route is in, so the next hop is reachable by one of them
	// throughout.
	if (old != nullptr)
		rt_delete(u->transit, old);
	note_sa(x, sa);
	return 0;
}

int
decrypt_delete(ipsec_sadb_entry *sa, iff *f)
{
	ipsec_iff *x = ipsec_iff_of(f);
	ipsec_ifl *u = unit_of(f);
	if (sa == nullptr) {
		decrypt_slot_clear(x, u, 0);
		decrypt_slot_clear(x, u, 1);
		return 0;
	}
	// The SA is matched by its SPI, not by pointer or slot, as a rekey may have moved it from slot
	// 0 to slot 1.
	auto holds = [&](int i) {
		rnh *nh = x->decrypt_nh[i];
		return nh != nullptr && ipsec_rnh_of(nh)->sa != nullptr &&
		    ipsec_rnh_of(nh)->sa->sadbe_spi == sa->sadbe_spi;
	};
	int slot;
	if (holds(0)) {
		slot = 0;
		// Without an outbound SA either, the family no longer counts as bound.
		if (x->encrypt_nh == nullptr) {
			f->iff_flags &= ~IPSEC_IFFF_SA_BOUND;
			clear_sa_info(x);
		}
	} else if (holds(1)) {
		slot = 1;
	} else {
		return 0;	// not an SA this family holds: nothing of it to remove
	}
	kern_log(LOG_DEBUG, "CRYPTO: %s: Deleting SA %s with SPI:%x\n", unit_name(f), sa->sadbe_name,
	    be32(sa->sadbe_spi));
	decrypt_slot_clear(x, u, slot);
	return 0;
}

} // namespace

// Gives 0 for a slot out of range, and also outside a rep_scope, when the array is cleared.
uint32_t
ipsec_rep_nhindex(uint32_t slot)
{
	return slot < IPSEC_REP_ITEMS ? rep_index[slot] : 0;
}

// Picks byte 3 of the encrypt rewrite from the protocol and the usable keys: ESP with both keys
// gives 4, authentication alone 1, encryption alone 3; AH with an authentication key gives 2. AH
// with a second SPI and both keys is a bundle. 0 means no transform applies.
uint8_t
ipsec_encrypt_transform(const ipsec_sadb_entry *sa)
{
	if (sa->sadbe_spi == 0)
		return 0;
	const bool auth = key_usable(sa->sadbe_key_auth), enc = key_usable(sa->sadbe_key_enc);
	if (sa->sadbe_proto == PROTO_AH) {
		if (sa->sadbe_aux_spi != 0 && auth && enc)
			return IPSEC_XFORM_BUNDLE;
		return auth ? 2 : 0;
	}
	if (sa->sadbe_proto == PROTO_ESP)
		return auth && enc ? 4 : auth ? 1 : enc ? 3 : 0;
	return 0;
}

// The decrypt codes are the encrypt ones plus 8, so ESP with both keys is 12 and AH is 10. A
// second SPI gives 13 before the protocol or the keys are looked at.
uint8_t
ipsec_decrypt_transform(const ipsec_sadb_entry *sa)
{
	const bool auth = key_usable(sa->sadbe_key_auth), enc = key_usable(sa->sadbe_key_enc);
	if (sa->sadbe_aux_spi != 0)
		return 13;
	if (sa->sadbe_proto == PROTO_AH)
		return auth ? 10 : 0;
	if (sa->sadbe_proto == PROTO_ESP)
		return auth && enc ? 12 : auth ? 9 : enc ? 11 : 0;
	return 0;
}

// Builds the key that inbound packets are matched on and returns its length in bits. All 20 bytes
// are cleared first, because decrypt_add compares the whole array.
uint16_t
ipsec_decrypt_key(const ipsec_sadb_entry *sa, uint8_t *key, uint32_t *word)
{
	memset(key, 0, 20);
	addr4(sa->sadbe_src, sa->src_len, key);
	addr4(sa->sadbe_dst, sa->dst_len, key + 4);
	key[8] = sa->sadbe_proto;
	if (sa->sadbe_proto == PROTO_AH) {
		memcpy(key + 13, &sa->sadbe_spi, 4);
		*word = AH_ROUTE_WORD;
		return AH_KEY_BITS;
	}
	memcpy(key + 9, &sa->sadbe_spi, 4);
	*word = 0;
	return ESP_KEY_BITS;
}

// An add or change needs an SA; a delete takes null to mean whatever is bound. Other operations do
// nothing and return 0.
int
ipsec_encrypt_nh_op(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op)
{
	if (op == SADB_OP_ADD || op == SADB_OP_CHANGE)
		return sa != nullptr ? encrypt_add(sa, f, cookie, op) : EINVAL;
	if (op == SADB_OP_DELETE)
		return encrypt_delete(sa, f);
	return 0;
}

int
ipsec_decrypt_nh_op(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op)
{
	if (op == SADB_OP_ADD || op == SADB_OP_CHANGE)
		return sa != nullptr ? decrypt_add(sa, f, cookie, op) : EINVAL;
	if (op == SADB_OP_DELETE)
		return decrypt_delete(sa, f);
	return 0;
}

int
ipsec_passthru_nh_op(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op)
{
	// The pass-through next hop takes the place of the encrypt one, so a family has one or the
	// other. An existing one is turned over in place and keeps its index.
	ipsec_iff *x = ipsec_iff_of(f);
	if (op == SADB_OP_ADD) {
		if (sa == nullptr)
			return EINVAL;
		rnh *nh = x->encrypt_nh;
		const bool fresh = nh == nullptr;
		if (fresh && (nh = new_nh(f, REP_PASS, RNH_UNICAST, sizeof(ipsec_rnh))) == nullptr)
			return ENOMEM;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_kflags = 0;
		ipsec_rnh *n = ipsec_rnh_of(nh);
		n->sa = sa;
		n->role = IPSEC_ROLE_PASS;
		n->unit = f->iff_ifl;
		// The rest stays zero: transform 0 and no SPI or addresses, just the cookie and the TTL.
		memset(n->rewrite, 0, sizeof n->rewrite);
		be16_put(n->rewrite, cookie);
		n->rewrite[2] = ttl_of(sa);
		if (fresh) {
			x->encrypt_nh = nh;
			rnh_attach(nh);
		} else {
			rnh_change(nh);
		}
		return 0;
	}
	if (op == SADB_OP_DELETE && x->encrypt_nh != nullptr) {
		ipsec_rnh_of(x->encrypt_nh)->sa = nullptr;
		rnh_detach(x->encrypt_nh);
		x->encrypt_nh = nullptr;
	}
	return 0;
}

void
ipsec_update_ifa_nh(iff *f, int op)
{
	// Only the coming and going of an outbound SA changes whether traffic may pass; replacing one
	// SA by another does not.
	if (op != SADB_OP_ADD && op != SADB_OP_DELETE)
		return;
	const bool up = op == SADB_OP_ADD;
	// Sets type and role together and announces the result. A null next hop is skipped, as an
	// address may have no host route.
	auto retype = [up](rnh *nh) {
		if (nh == nullptr)
			return;
		nh->rnh_type = up ? RNH_UNICAST : RNH_DISCARD;
		ipsec_rnh_of(nh)->role = up ? IPSEC_ROLE_ENCRYPT : IPSEC_ROLE_CLEAR;
		rnh_change(nh);
		// Its labelled next hops take its type.
		if (rnh_derived != nullptr && rnh_derived->retype != nullptr)
			rnh_derived->retype(nh->rnh_index, nh->rnh_type);
	};
	// The family next hop and every address's host-route next hop.
	retype(ipsec_iff_of(f)->family_nh);
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		retype(a->ifa_remote_nh);
}

// The entry for changes in the SA database. An SA that is not in tunnel mode, or not bound to a
// family of an IPsec unit, is no concern of this code and succeeds with nothing done.
int
ipsec_handle_sa_db_op(ipsec_sadb_entry *sa, int op)
{
	if (sa == nullptr || sa->sadbe_mode != SADB_MODE_TUNNEL)
		return 0;
	iff *f = sadbe_iff(sa);
	if (!ipsec_iff_is(f) || !ipsec_ifl_is(f->iff_ifl))
		return 0;
	// Without a cookie the rewrite could not name the SA to the card, so no operation goes on, a
	// delete included.
	if (sa->sadbe_cookie == IPSEC_NO_COOKIE) {
		kern_log(LOG_ERR, "CRYPTO:%s: Failed to get cookie id op %d sa %s direction %d\n",
		    "ipsec_handle_sa_db_op", op, sa->sadbe_name, int(sa->sadbe_dir));
		return ENXIO;
	}
	// Must be in place before the calls below, which take their next-hop indexes from it.
	rep_scope rep(sa);
	if (sa->sadbe_dir == SADB_DIR_OUT)
		return ipsec_encrypt_nh_op(sa, f, sa->sadbe_cookie, op);
	if (sa->sadbe_dir == SADB_DIR_IN)
		return ipsec_decrypt_nh_op(sa, f, sa->sadbe_cookie, op);
	return ipsec_passthru_nh_op(sa, f, sa->sadbe_cookie, op);
}

} // namespace kernel
