// The TNP neighbour table: 160 entries searched in order, the local
// entries of this engine's address and of broadcast per interface, the
// learned entries of the boards heard, the broadcast version and the
// routing-engine presence bitmaps.

#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps neighbours in one fixed array where address 0 marks a free slot: adding fills the first
// free one, deleting clears the address. Learned entries are counted per version; when a count
// rises from zero or falls back to it, the local entries switch to the lowest version in use,
// which tnp_output then picks up from the entry it sends through. Updates and deletes also carry
// changes to the ARP routes and the two engine bitmaps. Nothing here takes a lock, so callers must
// serialise access.
tnp_neighbor tnp_neighbor_table[TNP_NEIGHBOR_MAX];
// Indexed by version & 3. Local entries are left out, because their version is derived from these
// counts.
uint64_t tnp_neighbor_count[4];
// Bit n is RE0 of chassis n and bit n + 16 is RE1, in both bitmaps: chassis 2 uses 0x4 and
// 0x40000.
uint32_t re_presence_bitmap;
uint32_t re_master_bitmap;
int tnp_skip_local_addr_delete;
int tnp_debug_mode;

tnp_neighbor *
tnp_neighbor_lookup(uint32_t address, ifl *ifp)
{
	if (address == 0)
		return nullptr;
	for (tnp_neighbor &nb : tnp_neighbor_table)
		if (nb.address == address && (ifp == nullptr || nb.interface == ifp))
			return &nb;
	return nullptr;
}

tnp_neighbor *
tnp_neighbor_lookup_free()
{
	for (tnp_neighbor &nb : tnp_neighbor_table)
		if (nb.address == 0)
			return &nb;
	return nullptr;
}

tnp_neighbor *
tnp_neighbor_lookup_alternate(uint32_t address, ifl *ifp)
{
	if (address == 0)
		return nullptr;
	for (tnp_neighbor &nb : tnp_neighbor_table)
		if (nb.address == address && nb.interface != ifp)
			return &nb;
	return nullptr;
}

tnp_neighbor *
tnp_neighbor_lookup_next(uint32_t address, ifl *ifp)
{
	// The entry for ifp is the cursor: the search resumes one slot after it, so a caller that
	// passes back each result's interface moves forward through the table. If that entry is gone,
	// the walk ends.
	tnp_neighbor *start = tnp_neighbor_lookup(address, ifp);
	if (start == nullptr)
		return nullptr;
	for (tnp_neighbor *nb = start + 1; nb < tnp_neighbor_table + TNP_NEIGHBOR_MAX; nb++)
		if (nb->address == address && nb->interface != ifp)
			return nb;
	return nullptr;
}

// Tells which engine, RE0 or RE1, stands behind a MAC address, or 0. Entries under the master
// address are skipped, since they do not say which engine holds it.
uint32_t
tnp_get_tnp_address(const uint8_t *mac)
{
	for (tnp_neighbor &nb : tnp_neighbor_table) {
		uint32_t b = tnp_addr_board(nb.address);
		if (nb.address != 0 && nb.address != TNP_ADDR_BCAST &&
		    (b == TNP_ADDR_RE0 || b == TNP_ADDR_RE1) && memcmp(nb.linkhdr, mac, 6) == 0)
			return b;
	}
	return 0;
}

int
tnp_broadcast_version()
{
	for (int v = 1; v <= 3; v++)
		if (tnp_neighbor_count[v] != 0)
			return v;
	return 0;
}

namespace {

// A count went between 0 and 1: every local entry takes the lowest
// version in use.
void
tnp_recompute_bcast_version()
{
	int v = tnp_broadcast_version();
	// With no learned neighbour left, the local entries keep their last version.
	if (v == 0)
		return;
	int old = -1;
	for (tnp_neighbor &nb : tnp_neighbor_table) {
		if (nb.address == 0 || !nb.local)
			continue;
		if (old < 0)
			old = nb.version;
		nb.version = uint8_t(v);
	}
	if (old >= 0 && old != v)
		kern_log(LOG_INFO, "TNP: version is changed from %d to %d\n", old, v);
}

void
count_version(int version, int delta)
{
	uint64_t &c = tnp_neighbor_count[version & 3];
	// The count is unsigned: going below zero would wrap and make the version look in use.
	if (delta < 0 && c == 0)
		return;
	c += delta;
	if ((delta > 0 && c == 1) || (delta < 0 && c == 0))
		tnp_recompute_bcast_version();
}

const char *
ifl_devname(ifl *ifp)
{
	return ifp != nullptr && ifp->ifl_ifd != nullptr ? ifp->ifl_ifd->ifd_name : nullptr;
}

void
fill_linkhdr(tnp_neighbor *nb, const uint8_t *mac, ifl *ifp)
{
	// Destination, own source address and type form a ready 14-byte Ethernet header. Its first six
	// bytes double as the neighbour's MAC in tnp_get_tnp_address and on delete.
	memcpy(nb->linkhdr, mac, 6);
	const uint8_t *own = tnp_ifl_lladdr(ifp);
	if (own != nullptr)
		memcpy(nb->linkhdr + 6, own, 6);
	else
		memset(nb->linkhdr + 6, 0, 6);
	nb->linkhdr[12] = uint8_t(ETHERTYPE_TNP >> 8);
	nb->linkhdr[13] = uint8_t(ETHERTYPE_TNP);
}

} // namespace

tnp_neighbor *
tnp_neighbor_add(const tnp_hello_rec *rec, int version, const uint8_t *mac, uint32_t expiry,
    ifl *ifp, int local)
{
	if (rec == nullptr || mac == nullptr || ifp == nullptr || rec->address == 0)
		return nullptr;
	tnp_neighbor *nb = tnp_neighbor_lookup_free();
	if (nb == nullptr) {
		kern_log(LOG_ERR, "TNP: neighbor table full, not adding neighbor %u\n",
		    rec->address);
		return nullptr;
	}
	// Version 0 asks for the lowest one in use: with counts of 0 for version 1 and 4 for version 2
	// it becomes 2, and with both at 0 it becomes 3.
	if (version == 0) {
		if (tnp_neighbor_count[1] == 0 && tnp_neighbor_count[2] == 0)
			version = 3;
		else
			version = tnp_neighbor_count[1] != 0 ? 1 : 2;
	}
	// The queue is initialised once per slot and survives deletion, so a reused slot must not set
	// it up again.
	if (!nb->fraq_ready) {
		ifq_init(&nb->fraq, "nbr_fraq", TNP_FRAQ_MAXBYTES, TNP_FRAQ_MAXPKTS, 0);
		nb->fraq_ready = 1;
	}
	nb->interface = ifp;
	nb->output = tnp_ether_output;
	nb->address = rec->address;
	nb->version = uint8_t(version);
	nb->preference = rec->preference;
	nb->mtu = rec->mtu;
	nb->expiry = expiry;
	nb->fraq.ifq_maxlen = TNP_FRAQ_MAXBYTES;
	nb->fraq.ifq_maxcount = TNP_FRAQ_MAXPKTS;
	nb->local = uint8_t(local != 0);
	nb->arp_refresh = 5;
	fill_linkhdr(nb, mac, ifp);
	nb->duplicate = 0;
	if (!local) {
		count_version(version, 1);
		tnp_arp_rt_update(nb->address, mac, ifp);
	}
	if (const char *name = ifl_devname(ifp))
		kern_log(LOG_INFO, "TNPv%d: adding neighbor %u to interface %s.\n", version,
		    nb->address, name);
	else
		kern_log(LOG_INFO, "TNP: adding neighbor %u to interface XXX.\n", nb->address);
	return nb;
}

int
tnp_neighbor_update(tnp_neighbor *nb, const tnp_hello_rec *rec, int version,
    const uint8_t *mac, uint32_t expiry, ifl *ifp)
{
	if (nb == nullptr || rec == nullptr || mac == nullptr || ifp == nullptr)
		return EINVAL;
	// A lower preference value wins, so a record with a higher one is ignored. Entries with expiry
	// 0 are not changed by updates either; both cases return 0, not an error.
	if (rec->preference > nb->preference || nb->expiry == 0)
		return 0;
	ifl *old_ifp = nullptr;
	uint32_t old_addr = 0;
	bool moved = ifp != nb->interface && !nb->local;
	if (moved) {
		// The old route key is saved here because the fields are overwritten before the route is
		// deleted.
		old_ifp = nb->interface;
		old_addr = nb->address;
	}
	nb->interface = ifp;
	nb->output = tnp_ether_output;
	nb->address = rec->address;
	nb->preference = rec->preference;
	nb->mtu = rec->mtu;
	nb->expiry = expiry;
	if (version != nb->version) {
		int old = nb->version;
		nb->version = uint8_t(version);
		if (!nb->local) {
			// If the only learned neighbour goes from version 3 to 2, the first call finds no
			// version in use and leaves the local entries alone; the second moves them to 2.
			count_version(old, -1);
			count_version(version, 1);
		}
	}
	fill_linkhdr(nb, mac, ifp);
	tnp_set_re_presence(1, nb->address, mac);
	if (moved) {
		tnp_arp_rt_delete(old_addr, old_ifp);
		tnp_arp_rt_update(nb->address, mac, ifp);
		nb->arp_refresh = 5;
	} else if (--nb->arp_refresh == 0) {
		tnp_arp_rt_update(nb->address, mac, ifp);
		nb->arp_refresh = 5;
	}
	return 0;
}

void
tnp_neighbor_delete(tnp_neighbor *nb)
{
	if (nb == nullptr || nb->address == 0)
		return;
	const char *name = ifl_devname(nb->interface);
	if (tnp_chassis_id != 0 && tnp_skip_local_addr_delete && nb->local) {
		kern_log(LOG_INFO, "TNP: not deleting neighbor %#x from interface %s.\n",
		    nb->address, name != nullptr ? name : "XXX");
		return;
	}
	if (name != nullptr)
		kern_log(LOG_INFO, "TNPv%d: deleting neighbor %#x from interface %s.\n",
		    nb->version, nb->address, name);
	else
		kern_log(LOG_INFO, "TNP: deleting neighbor %#x from interface XXX.\n", nb->address);
	if (!nb->local)
		tnp_arp_rt_delete(nb->address, nb->interface);
	tnp_set_re_presence(0, nb->address, nb->linkhdr);
	nb->address = 0;
	// Both values are copied before the slot is cleared, since the count below still needs them.
	int version = nb->version;
	bool local = nb->local;
	nb->version = 0;
	nb->local = 0;
	nb->arp_refresh = 0;
	nb->expiry = 0;
	nb->interface = nullptr;
	if (!local)
		count_version(version, -1);
	// Queued fragments are dropped so that the slot's next neighbour does not inherit them.
	if (nb->fraq_ready && nb->fraq.ifq_head != nullptr)
		tnp_dropQ(&nb->fraq);
}

void
tnp_set_re_presence(int present, uint32_t address, const uint8_t *mac)
{
	uint32_t n = tnp_addr_chassis(address);
	if (n >= 16 || address == TNP_ADDR_BCAST)
		return;
	uint32_t board = tnp_addr_board(address);
	uint32_t bit0 = 1u << n, bit1 = 1u << (n + 16);
	if (board == TNP_ADDR_MASTER) {
		// The master address does not name an engine, so the MAC decides whose bit changes; if no
		// engine entry has that MAC, nothing happens.
		uint32_t owner = mac != nullptr ? tnp_get_tnp_address(mac) : 0;
		uint32_t mine, other;
		if (owner == TNP_ADDR_RE0) {
			mine = bit0;
			other = bit1;
		} else if (owner == TNP_ADDR_RE1) {
			mine = bit1;
			other = bit0;
		} else {
			return;
		}
		if (present) {
			re_master_bitmap |= mine;
			// A chassis has at most one master, so setting one engine's bit clears the other's.
			re_master_bitmap &= ~other;
		} else {
			re_master_bitmap &= ~mine;
		}
		return;
	}
	uint32_t bit;
	if (board == TNP_ADDR_RE0)
		bit = bit0;
	else if (board == TNP_ADDR_RE1)
		bit = bit1;
	else
		return;
	if (present) {
		re_presence_bitmap |= bit;
	} else {
		re_presence_bitmap &= ~bit;
		// An engine that is gone cannot stay master, and its MAC may no longer resolve when the
		// master entry is deleted later.
		re_master_bitmap &= ~bit;
	}
}

void
tnp_neighbors_snapshot(uint32_t out[TNP_NEIGHBOR_MAX])
{
	int n = 0;
	memset(out, 0, TNP_NEIGHBOR_MAX * sizeof(uint32_t));
	// Distinct non-zero addresses in ascending order: repeated minimum
	// selection above the last one taken.
	uint64_t last = 0;
	for (;;) {
		// The 64-bit sentinel lies above every 32-bit address, so even 0xffffffff can be selected.
		// A table holding 5, 3, 5 gives 3, 5 and then zeros.
		uint64_t best = UINT64_MAX;
		for (tnp_neighbor &nb : tnp_neighbor_table)
			if (nb.address != 0 && nb.address > last && nb.address < best)
				best = nb.address;
		if (best == UINT64_MAX || n == TNP_NEIGHBOR_MAX)
			break;
		out[n++] = uint32_t(best);
		last = best;
	}
}

} // namespace kernel
