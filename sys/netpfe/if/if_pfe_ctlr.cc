// Channel devices under a root controller: the root's bit strings hand out
// global channel indexes and device slots, lowest free first, and media
// state of a controller is carried down to the devices below it.

#include "netpfe/if/if_pfe_ctlr.h"

#include "ifjournal/ifs_if_records.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_rx.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

extern int vlx_product_type;

void (*if_pfe_ctlr_apsg_event)(ifd *d, int op);
uint32_t if_pfe_ctlr_chan_add_proxy_fail;

namespace {

// Declared ahead of its definition because if_pfe_ctlr_ifd_chan_add installs the table, while the
// functions it points to come later and build on the rest of the file.
extern const rts_ifd_chan_ops chan_ops;

// Bits are numbered from the low end of each byte: index 10 is byte 1, mask 0x04. The three
// helpers do no range check, so the index must already lie within the map.
bool
bit_test(const uint8_t *s, uint32_t i)
{
	return (s[i >> 3] >> (i & 7)) & 1;
}

void
bit_set(uint8_t *s, uint32_t i)
{
	s[i >> 3] = uint8_t(s[i >> 3] | (1u << (i & 7)));
}

void
bit_clear(uint8_t *s, uint32_t i)
{
	s[i >> 3] = uint8_t(s[i >> 3] & ~(1u << (i & 7)));
}

// The lowest clear bit below limit, or -1.
int
bit_ffc(const uint8_t *s, uint32_t limit)
{
	// The inner loop tests the limit again because it need not be a multiple of 8: with limit 12
	// only bits 0 to 3 of byte 1 are candidates. A limit of 0 yields -1 at once.
	for (uint32_t byte = 0; byte * 8 < limit; byte++) {
		if (s[byte] == 0xff)
			continue;
		for (uint32_t b = 0; b < 8 && byte * 8 + b < limit; b++)
			if (!((s[byte] >> b) & 1))
				return int(byte * 8 + b);
	}
	return -1;
}

if_pfe_ctlr_media *
maps_of(const ifd *root)
{
	if_pfe_context *c = if_pfe_ctx(root);
	return c != nullptr ? c->pc_ctlr : nullptr;
}

bool
is_controller(const ifd *d)
{
	return d != nullptr && d->ifd_encaps == IFD_ENCAPS_CONTROLLER;
}

// A null device counts as not hard down, so a device without a parent is not held back by the
// parent test in if_pfe_ctlr_do_mup.
bool
hard_down(const ifd *d)
{
	return d != nullptr && (d->ifd_ifflags & IFD_HARD_DOWN) != 0;
}

bool
in_list(uint16_t v, const uint16_t *l, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (l[i] == v)
			return true;
	return false;
}

// A root channelised OC-12, OC-3 or STM-1 controller's APS group hears of
// its state changes.
void
apsg_changed(ifd *d)
{
	if (if_pfe_ctlr_apsg_event != nullptr && d->ifd_ifh_level == 0 && is_controller(d) &&
	    (d->ifd_type == 46 || d->ifd_type == 66 || d->ifd_type == 47))
		if_pfe_ctlr_apsg_event(d, 2);
}

// Walk callback of if_pfe_ctlr_ifd_iffdown; arg points to that function's flag.
void
do_iffdown(void *arg, ifd *d)
{
	if (arg == nullptr)
		return;
	if_pfe_handle_ifd_iffdown(d, *static_cast<int *>(arg));
	ifd_change(d, 2);
}

} // namespace

void
if_pfe_ctlr_do_mup(void *peer, ifd *d)
{
	// A child that reported its own media down stays down, and so does
	// one whose parent is down.
	if (d == nullptr || (d->ifd_hwstate & IFD_HW_CTLR_DOWN) || hard_down(d->ifd_ifh_parent))
		return;
	// The flags change before the stamp, the peer message and the change report, so that all three
	// follow the new state. In a nested tree a child can come up only after its parent's
	// IFD_HARD_DOWN was cleared, so a parent has to be handled before its children, and the
	// controller itself before the walk starts.
	d->ifd_ifflags &= ~IFD_HARD_DOWN;
	d->ifd_hwstate &= uint16_t(~IFD_HW_MEDIA_DOWN);
	if_pfe_ifd_stamp(d);
	peer_set_ifd_mstate_peer(d, static_cast<pfe_peer *>(peer), 0);
	ifd_change(d, 2);
}

void
if_pfe_ctlr_do_mdown(void *peer, ifd *d)
{
	// A device that is already hard down is skipped, so repeated reports cause no second stamp or
	// message.
	if (d == nullptr || hard_down(d))
		return;
	d->ifd_ifflags |= IFD_HARD_DOWN;
	d->ifd_hwstate |= IFD_HW_MEDIA_DOWN;
	if_pfe_ifd_stamp(d);
	peer_set_ifd_mstate_peer(d, static_cast<pfe_peer *>(peer), 0);
	ifd_change(d, 2);
}

uint32_t
if_pfe_ctlr_maxifd(uint16_t porttype)
{
	switch (porttype) {
	// These port types are the only ones whose limit depends on the product: 768 devices for the
	// listed product types, 336 for the others.
	case 46: case 47: case 66: case 85: {
		static const uint16_t big[] = {7, 8, 10, 12, 20, 21, 33, 34};
		return in_list(uint16_t(vlx_product_type), big, sizeof(big) / sizeof(big[0])) ? 768
											       : 336;
	}
	case 48: return 310;
	case 49: return 256;
	case 59: return 12;
	case 74: return 240;
	case 91: return 24;
	case 92: return 31;
	// With 0 the root still gets maps, but they have no device slot: on a master bit_ffc finds
	// nothing, 0 in use is not below a maximum of 0, and each channel add ends in ENOSPC.
	default: return 0;
	}
}

// The port type does not matter: 768 channels in groups of 16 make 48 groups for every root.
uint32_t
if_pfe_ctlr_maxgroup(uint16_t)
{
	return IF_PFE_CTLR_GROUPS;
}

namespace {

bool
t1e1_card_port(uint16_t t)
{
	return t >= 91 && t <= 95;
}

// The maps of another root controller of the root's PIC: one whose name
// is the same but for its last two characters.
if_pfe_ctlr_media *
shared_maps(const ifd *root, const char *name, int namelen)
{
	if (t1e1_card_port(root->ifd_type))
		return nullptr;
	// The last two characters are left out of the comparison: "coc3-1/0/2" is matched on its first
	// 8, "coc3-1/0". A name of two characters or fewer has nothing left to match and shares no
	// maps.
	const int len = namelen - 2;
	if (len <= 0)
		return nullptr;
	for (ifd *o = ifd_match(name, len); o != nullptr; o = ifd_match_next(o, len)) {
		// The search can return the root itself, devices below a root and ports 91 to 95, none of
		// which may lend maps. A matching root that has no maps yet is passed over and the search
		// goes on.
		if (o == root || o->ifd_ifh_level != 0 || t1e1_card_port(o->ifd_type))
			continue;
		if (if_pfe_ctlr_media *m = maps_of(o))
			return m;
	}
	return nullptr;
}

int
maps_attach(ifd *root, const char *name, int namelen, uint32_t chan_bits, uint32_t dev_bits)
{
	if_pfe_context *c = if_pfe_ctx(root);
	// The channel map is the fixed one of every root.
	if (c == nullptr || name == nullptr || namelen < 0 || chan_bits > IF_PFE_CTLR_CHANNELS ||
	    dev_bits > 0xffff)
		return EINVAL;
	// A second attach keeps the maps already held and must not raise holders, or the release would
	// never bring the count down to the last holder.
	if (c->pc_ctlr != nullptr)
		return 0;
	// When maps are shared, dev_bits is not applied: the max_ifds set by the first root stays in
	// force for all holders.
	if (if_pfe_ctlr_media *m = shared_maps(root, name, namelen)) {
		m->holders++;
		c->pc_ctlr = m;
		return 0;
	}
	// Zeroed memory means every channel free and both counters at 0.
	auto *m = static_cast<if_pfe_ctlr_media *>(
	    malloc(sizeof(if_pfe_ctlr_media), M_PFECTX, M_NOWAIT | M_ZERO));
	if (m == nullptr)
		return ENOMEM;
	m->max_ifds = uint16_t(dev_bits);
	// The size is rounded up to whole bytes plus one: 336 slots take 42 + 1 bytes, and 0 slots
	// still ask for a non-empty block.
	m->ctlr_ifd_bitstr = static_cast<uint8_t *>(
	    malloc((dev_bits + 7) / 8 + 1, M_PFECTX, M_NOWAIT | M_ZERO));
	if (m->ctlr_ifd_bitstr == nullptr) {
		free(m, M_PFECTX);
		return ENOMEM;
	}
	m->holders = 1;
	// The context is given the record only once both allocations have succeeded, so pc_ctlr never
	// points to a record without a device map.
	c->pc_ctlr = m;
	return 0;
}

} // namespace

int
if_pfe_ctrl_ifd_bitstr_op(const char *name, int namelen, int op, uint32_t chan_bits,
    uint32_t dev_bits, ifd *root)
{
	if (root == nullptr)
		return EINVAL;
	switch (op) {
	case IF_PFE_CTLR_MAPS_ATTACH:
		return maps_attach(root, name, namelen, chan_bits, dev_bits);
	case IF_PFE_CTLR_MAPS_RELEASE:
		if_pfe_ctlr_media_delete(if_pfe_ctx(root));
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_ctlr_root_maps_alloc(ifd *root)
{
	if (root == nullptr)
		return EINVAL;
	return if_pfe_ctrl_ifd_bitstr_op(root->ifd_name, int(strlen(root->ifd_name)),
	    IF_PFE_CTLR_MAPS_ATTACH, IF_PFE_CTLR_CHANNELS, if_pfe_ctlr_maxifd(root->ifd_type), root);
}

ifd *
if_pfe_get_root_ctlr(ifd *d)
{
	// A broken chain is refused rather than followed: the devices come
	// from requests, and a missing root is the caller's error to report.
	while (d != nullptr && d->ifd_ifh_level != 0)
		d = d->ifd_ifh_parent;
	return d;
}

int
if_pfe_ctlr_ifd_chan_add(ifd *d, uint16_t *channel, uint16_t *devbit)
{
	// The search starts at the parent, so d must already be linked to it; if_pfe_ifh_setup does
	// that before calling here.
	ifd *root = if_pfe_get_root_ctlr(d != nullptr ? d->ifd_ifh_parent : nullptr);
	if_pfe_ctlr_media *m = maps_of(root);
	if (m == nullptr) {
		kern_log(LOG_CRIT, "%s: can't find root ifd\n", "if_pfe_ctlr_ifd_chan_add");
		return ENOENT;
	}
	int ch, slot;
	if (vlx_cap_p->is_state_replica) {
		// The master chose them: they arrive in the request.
		ch = *channel;
		slot = *devbit;
		// Both values come from unsigned 16-bit fields, so only the upper bounds need checking.
		// All four checks precede the first bit_set, so a refused request leaves both maps and
		// counters unchanged.
		if (ch >= int(IF_PFE_CTLR_CHANNELS) || slot >= int(m->max_ifds))
			return EINVAL;
		if (bit_test(m->ctlr_chan_bitstr, uint32_t(ch))) {
			kern_log(LOG_ERR, "%s:Replicate Got bit index as %d on ifd=%s in use..\n",
			    "if_pfe_ctlr_ifd_chan_add", ch, d->ifd_name);
			return ENOMEM;
		}
		if (bit_test(m->ctlr_ifd_bitstr, uint32_t(slot))) {
			kern_log(LOG_ERR, "%s:Backup Got ifd bit ix as %d on ifd=%s in use..\n",
			    "if_pfe_ctlr_ifd_chan_add", slot, d->ifd_name);
			return ENOMEM;
		}
	} else {
		// Both indexes are looked up before either is marked, so running out of device slots does
		// not leave a channel taken.
		ch = bit_ffc(m->ctlr_chan_bitstr, IF_PFE_CTLR_CHANNELS);
		if (ch < 0) {
			if (m->num_channels_in_use >= IF_PFE_CTLR_CHANNELS) {
				kern_log(LOG_CRIT, "%s: Maximum number of channels (%u) reached.. \n",
				    "if_pfe_ctlr_ifd_chan_add", IF_PFE_CTLR_CHANNELS);
				return ENOSPC;
			}
			// Every bit taken yet fewer channels counted: some are
			// still held by devices on their way out.
			if_pfe_ctlr_chan_add_proxy_fail++;
			return ENOMEM;
		}
		slot = bit_ffc(m->ctlr_ifd_bitstr, m->max_ifds);
		if (slot < 0) {
			// The same distinction as for channels: ENOSPC when the counter itself is at the
			// limit, ENOMEM when slots are counted out but their bits have not been cleared yet.
			if (m->ifds_in_use >= m->max_ifds) {
				kern_log(LOG_CRIT, "%s: Maximum number of interfaces (%u) reached. \n",
				    "if_pfe_ctlr_ifd_chan_add", unsigned(m->max_ifds));
				return ENOSPC;
			}
			return ENOMEM;
		}
	}
	// Bits and counters rise together here but fall at different times: the counters at the
	// detach, the bits at the free.
	bit_set(m->ctlr_chan_bitstr, uint32_t(ch));
	bit_set(m->ctlr_ifd_bitstr, uint32_t(slot));
	m->num_channels_in_use++;
	m->ifds_in_use++;
	// From now on a deletion must wait for the clients.
	rts_ifd_chan_owner = &chan_ops;
	*channel = uint16_t(ch);
	*devbit = uint16_t(slot);
	return 0;
}

int
if_pfe_ifh_setup(ifd *d, uint8_t *header, uint32_t parent_index)
{
	static const uint16_t channel_types[] = {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54,
		59, 60, 61, 66, 74, 85, 91, 92, 93, 94, 95};
	if (!in_list(d->ifd_type, channel_types, sizeof(channel_types) / sizeof(channel_types[0]))) {
		kern_log(LOG_CRIT, "if_pfe_ifh_setup: %s: Illegal port-type %d\n", d->ifd_name,
		    int(d->ifd_type));
		return EINVAL;
	}
	if_pfe_context *c = if_pfe_ctx(d);
	ifd *parent = ifd_by_index(parent_index);
	if (parent == nullptr || c == nullptr)
		return EINVAL;
	// The record is zeroed and stays on the context even if a later step fails; if_pfe_free_ifc
	// frees it.
	if (c->pc_ifc == nullptr) {
		c->pc_ifc = static_cast<if_pfe_ifc *>(
		    malloc(sizeof(if_pfe_ifc), M_PFECTX, M_NOWAIT | M_ZERO));
		if (c->pc_ifc == nullptr)
			return ENOMEM;
	}
	ifd *old_parent = d->ifd_ifh_parent;
	uint8_t old_level = d->ifd_ifh_level;
	// The link has to exist before the reservation, which finds the root through d's parent. If
	// the reservation fails, the old parent and level are put back so that the device is not left
	// under a controller that gave it no channel.
	d->ifd_ifh_parent = parent;
	d->ifd_ifh_level = uint8_t(parent->ifd_ifh_level + 1);
	// On a replica the values already in the record go in as the indexes to reserve; on a master
	// they are overwritten with the ones found.
	uint16_t ch = c->pc_ifc->ifc_channel, bit = c->pc_ifc->ifc_devbit;
	if (int e = if_pfe_ctlr_ifd_chan_add(d, &ch, &bit)) {
		d->ifd_ifh_parent = old_parent;
		d->ifd_ifh_level = old_level;
		return e;
	}
	if_pfe_ifc *ifc = c->pc_ifc;
	ifc->ifc_channel = ch;
	ifc->ifc_devbit = bit;
	// The root cannot be null here, because the reservation just succeeded through the same chain.
	// An index is kept instead of a pointer, so later steps look the root up again and notice when
	// it is gone.
	ifc->ifc_root = if_pfe_get_root_ctlr(parent)->ifd_index;
	if (if_pfe_context *pc = if_pfe_ctx(parent))
		if (pc->pc_ifc != nullptr)
			ifc->ifc_subslot = pc->pc_ifc->ifc_subslot;
	if (header != nullptr) {
		// The channel is shifted left by 6 and stored high byte first: channel 513 gives 0x8040,
		// so the bytes are 0x80 and 0x40.
		header[0] = uint8_t(ch >> 2);
		header[1] = uint8_t((ch << 6) & 0xff);
		header[2] = 4;
	}
	return 0;
}

int
if_pfe_ifd_ifc_channel(const ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	return c != nullptr && c->pc_ifc != nullptr ? int(c->pc_ifc->ifc_channel) : -1;
}

bool
if_pfe_qpic_fr(const ifl *l)
{
	static const uint16_t ports[] = {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 85};
	static const uint16_t fr[] = {5, 10, 18, 28, 48, 49, 50, 65, 66, 67};
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	return d != nullptr && in_list(d->ifd_type, ports, sizeof(ports) / sizeof(ports[0])) &&
	    in_list(d->ifd_encaps, fr, sizeof(fr) / sizeof(fr[0]));
}

uint16_t
if_pfe_getrewrite(const ifl *l, int loss_priority)
{
	// Units of a channel share its channel: the per-unit channels of
	// queued frame-relay devices are the scheduler's, not modelled here.
	int g = l != nullptr ? if_pfe_ifd_ifc_channel(l->ifl_ifd) : -1;
	// A unit without a channel is treated as channel 0. Channel 5 gives 0x140, or 0x158 with loss
	// priority.
	uint16_t w = uint16_t((uint32_t(g < 0 ? 0 : g) & 0x3ff) << 6);
	return loss_priority ? uint16_t(w | 0x18) : w;
}

void
if_pfe_ctlr_mup(ifd *d, pfe_peer *peer)
{
	if (!is_controller(d))
		return;
	ifd_ifh_walk(d, if_pfe_ctlr_do_mup, peer);
}

void
if_pfe_ctlr_mdown(ifd *d, pfe_peer *peer)
{
	if (d == nullptr)
		return;
	// The mark is set before the controller test, so it also reaches plain channel devices. It is
	// what makes if_pfe_ctlr_do_mup leave this device down when its controller comes back up.
	if (is_controller(d->ifd_ifh_parent))
		d->ifd_hwstate |= IFD_HW_CTLR_DOWN;
	apsg_changed(d);
	if (!is_controller(d))
		return;
	// A controller below a parent that is already down was taken down
	// with it.
	if (d->ifd_ifh_level != 0 && (d->ifd_ifh_parent == nullptr || hard_down(d->ifd_ifh_parent)))
		return;
	ifd_ifh_walk(d, if_pfe_ctlr_do_mdown, peer);
}

int
if_pfe_ctlr_ifd_iffdown(ifd *d, int flag)
{
	if_pfe_handle_ifd_iffdown(d, flag);
	// The device itself is handled before those below it. The flag is passed by address and lives
	// on this stack frame, so it is valid only while the walk runs.
	ifd_ifh_walk(d, do_iffdown, &flag);
	apsg_changed(d);
	return 0;
}

void
if_pfe_ctlr_media_delete(if_pfe_context *c)
{
	if (c == nullptr || c->pc_ctlr == nullptr)
		return;
	if_pfe_ctlr_media *m = c->pc_ctlr;
	// The context loses its pointer first, whether or not the maps survive, so a second call for
	// the same context cannot lower holders again.
	c->pc_ctlr = nullptr;
	// Another root controller of the PIC may still draw from them.
	if (m->holders > 1) {
		m->holders--;
		return;
	}
	free(m->ctlr_ifd_bitstr, M_PFECTX);
	free(m, M_PFECTX);
}

namespace {

// Counts a channel and its device slot out of the root's counters.
void
count_out(if_pfe_ctlr_media *m, const char *name)
{
	// Each counter stops at 0 with a log line; wrapping to 65535 would make the maps look full to
	// the limit checks in if_pfe_ctlr_ifd_chan_add.
	if (m->num_channels_in_use > 0)
		m->num_channels_in_use--;
	else
		kern_log(LOG_INFO, "%s: %s: number of channels in use already 0\n",
		    "if_pfe_ctlr_chan_invalidate", name);
	if (m->ifds_in_use > 0)
		m->ifds_in_use--;
	else
		kern_log(LOG_INFO, "%s: %s: number of ifds in use already 0\n",
		    "if_pfe_ctlr_chan_invalidate", name);
}

// The channel must have been checked by the caller. The device slot is checked here because its
// map is only as long as max_ifds requires; a slot beyond that is ignored and the channel is still
// cleared.
void
clear_bits(if_pfe_ctlr_media *m, uint16_t channel, uint16_t devbit)
{
	bit_clear(m->ctlr_chan_bitstr, channel);
	if (devbit < m->max_ifds)
		bit_clear(m->ctlr_ifd_bitstr, devbit);
}

} // namespace

int
if_pfe_ctlr_chan_invalidate(ifd *d, uint16_t *channel, uint16_t *devbit, uint16_t *root)
{
	if_pfe_context *c = if_pfe_ctx(d);
	// ifc_counted_out makes this a one-time step: a second call gets ENOENT and the counters are
	// not lowered twice.
	if (c == nullptr || c->pc_ifc == nullptr || c->pc_ifc->ifc_counted_out)
		return ENOENT;
	if_pfe_ifc *ifc = c->pc_ifc;
	if_pfe_ctlr_media *m = maps_of(ifd_by_index(ifc->ifc_root));
	if (m == nullptr || !bit_test(m->ctlr_chan_bitstr, ifc->ifc_channel)) {
		kern_log(LOG_CRIT, "%s: ifd %s: no such channel index: %d\n",
		    "if_pfe_ctlr_chan_invalidate", d->ifd_name, int(ifc->ifc_channel));
		return ENOENT;
	}
	// Only the counters and the mark change. The bits stay set, so bit_ffc cannot hand the channel
	// or slot to a new device until if_pfe_ctlr_chan_clear_bit has run.
	count_out(m, d->ifd_name);
	ifc->ifc_counted_out = true;
	*channel = ifc->ifc_channel;
	*devbit = ifc->ifc_devbit;
	*root = ifc->ifc_root;
	return 0;
}

int
if_pfe_ctlr_chan_clear_bit(ifd *root, uint16_t channel, uint16_t devbit)
{
	if_pfe_ctlr_media *m = maps_of(root);
	if (m == nullptr) {
		kern_log(LOG_INFO, "%s: called with NULL root ifd!\n", "if_pfe_ctlr_chan_clear_bit");
		return ENOENT;
	}
	// The range test must come first, since bit_test would otherwise read past the 96-byte map.
	if (channel >= IF_PFE_CTLR_CHANNELS || !bit_test(m->ctlr_chan_bitstr, channel)) {
		kern_log(LOG_INFO, "%s: ifd %s: no such channel index: %d\n",
		    "if_pfe_ctlr_chan_clear_bit", root->ifd_name, int(channel));
		return ENOENT;
	}
	clear_bits(m, channel, devbit);
	return 0;
}

namespace {

void
chan_detach(ifd *d, rts_ifd_del_ident *id)
{
	// On failure the channel and slot fields are not filled in, and the root index is set to 0 for
	// the free step.
	if (if_pfe_ctlr_chan_invalidate(d, &id->chan, &id->chan_slot, &id->chan_root) != 0) {
		id->chan_root = 0;
		return;
	}
	// The generation is recorded along with the index so that chan_free can tell this root from a
	// later device with the same index. The lookup repeats the one that succeeded inside the
	// invalidate.
	id->chan_root_gen = ifd_by_index(id->chan_root)->ifd_gen;
	if_pfe_ctlr_sched_chans_invalidate(d, id->chan_groups);
}

void
chan_free(const rts_ifd_del_ident *id)
{
	// A root deleted meanwhile took its maps with it; its index may name
	// another device by now.
	ifd *root = ifd_by_index(id->chan_root);
	// With a different generation the root counts as gone. Both clears then get a null root and
	// answer ENOENT, which is dropped because there is nothing left to free.
	if (root != nullptr && root->ifd_gen != id->chan_root_gen)
		root = nullptr;
	(void)if_pfe_ctlr_chan_clear_bit(root, id->chan, id->chan_slot);
	(void)if_pfe_ctlr_sched_chans_clear(root, id->chan_groups);
}

// The first member runs at the detach and fills in the deletion record; the second runs at the
// free with nothing but that record, when the device may no longer exist.
const rts_ifd_chan_ops chan_ops = {chan_detach, chan_free};
// The invalidate writes one byte for each of the 48 group slots straight into the deletion record,
// so the array there must have exactly that length.
static_assert(sizeof(rts_ifd_del_ident::chan_groups) == IF_PFE_CTLR_GROUPS);

} // namespace

void
if_pfe_ctlr_chan_release_unpublished(ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_ifc == nullptr || c->pc_ifc->ifc_counted_out)
		return;
	if_pfe_ifc *ifc = c->pc_ifc;
	ifd *root = ifd_by_index(ifc->ifc_root);
	if_pfe_ctlr_media *m = maps_of(root);
	if (m == nullptr)
		return;
	// The test keeps a channel the root does not have marked as taken from lowering the counters.
	// Its groups are still released below.
	if (bit_test(m->ctlr_chan_bitstr, ifc->ifc_channel)) {
		count_out(m, d->ifd_name);
		clear_bits(m, ifc->ifc_channel, ifc->ifc_devbit);
	}
	uint8_t grps[IF_PFE_CTLR_GROUPS];
	if_pfe_ctlr_sched_chans_invalidate(d, grps);
	(void)if_pfe_ctlr_sched_chans_clear(root, grps);
	// The mark makes a later if_pfe_ctlr_chan_invalidate answer ENOENT, so a channel that may
	// since belong to another device is not released a second time.
	ifc->ifc_counted_out = true;
}

void
if_pfe_free_ifc(if_pfe_context *c)
{
	if (c == nullptr || c->pc_ifc == nullptr)
		return;
	free(c->pc_ifc, M_PFECTX);
	// Clearing the pointer makes a repeated call harmless, and if_pfe_ifd_ifc_channel then reports
	// -1 instead of reading freed memory.
	c->pc_ifc = nullptr;
}

} // namespace kernel
