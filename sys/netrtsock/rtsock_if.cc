// Interface messages: devices, logical interfaces, families and addresses
// to and from their messages.

#include "netrtsock/rtsock_if.h"

#include "ifjournal/ifs_if_records.h"
#include "ifjournal/ifs_peer_report.h"
#include "net/if_famops.h"
#include "net/if_gen.h"
#include "net/if_list.h"
#include "net/ml/if_mlops.h"
#include "net/if_ksdb.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Allocates the zeroed record and fills its header, so a builder only sets fields that differ from
// zero. A null return means nothing was built and the builder must leave its list alone.
template <typename M>
M *
if_msg_alloc(mbuf **chain, uint8_t type, uint8_t version, int op, uint32_t seq, bool priv)
{
	auto *m = rtsm_msg_alloc<M>(chain);
	if (m == nullptr)
		return nullptr;
	// The cast holds only while M begins with its rts_hdr, as every message record used here must.
	// The fixed length put in the header is the size of M alone; variable parts are carved later.
	rts_hdr *h = reinterpret_cast<rts_hdr *>(m);
	rtsm_hdr_init(h, version, type, op, seq, uint16_t(sizeof(M)));
	h->rtm_flags = priv ? RTM_F_PRIVATE : 0;
	return m;
}

// Copies n bytes into the chain; false when it cannot.
bool
put_bytes(mbuf **chain, const void *src, uint32_t n, uint8_t **out, uint32_t *outlen)
{
	*out = nullptr;
	*outlen = 0;
	// An absent source counts as success and leaves the output pointer null and the length 0, so
	// false means only that the chain had no room.
	if (src == nullptr || n == 0)
		return true;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, int(n), 0));
	if (p == nullptr)
		return false;
	memcpy(p, src, n);
	*out = p;
	*outlen = n;
	return true;
}

// A socket address whose first byte is its length.
bool
put_sockaddr(mbuf **chain, const void *sa, uint8_t **out, uint32_t *outlen)
{
	auto *b = static_cast<const uint8_t *>(sa);
	// The length byte counts itself: a first byte of 8 copies 8 bytes, that byte included. A null
	// address gives length 0 and so an empty field.
	return put_bytes(chain, b, b ? b[0] : 0, out, outlen);
}

// A request's length-prefixed block: absent, or a first byte within it.
bool
block_ok(const uint8_t *p, uint32_t len)
{
	// With len 8, a first byte of 6 passes, while 0 or 9 is refused, so code that later goes by
	// the block's own length byte stays inside the bytes the request brought.
	return len == 0 || (p != nullptr && p[0] != 0 && p[0] <= len);
}

// Reduces the two combined operations to their plain add or change, the form the interface model
// and the socket's operation test are given. Other operations pass through unchanged.
int
map_op(int op)
{
	return op == RTM_ADD_AND_GET ? RTM_ADD : op == RTM_CHANGE_AND_GET ? RTM_CHANGE : op;
}

// The operations whose sender expects the object back. For the others a handler returns the bare
// result and leaves the reply list untouched.
bool
replies(int op)
{
	return op == RTM_GET || op == RTM_GETNEXT || op == RTM_ADD_AND_GET ||
	    op == RTM_CHANGE_AND_GET;
}

// The object returned after a combined add or change is labelled RTM_GET, while a reply to
// RTM_GETNEXT keeps its own operation.
int
reply_op(int op)
{
	return op == RTM_ADD_AND_GET || op == RTM_CHANGE_AND_GET ? RTM_GET : op;
}

// The request's name: characters without the NUL, or none.
int
msg_name(const uint8_t *p, uint32_t len, const char **name)
{
	*name = len ? reinterpret_cast<const char *>(p) : nullptr;
	// The strlen needs a terminated name, so each handler runs rts_msg_name_ok on the name before
	// it calls this.
	return len ? int(strlen(*name)) : 0;
}

// The longest prefix of an address family.
uint32_t
af_max_plen(int af)
{
	// Families 2 and 28 have the 32-bit and 128-bit addresses of IPv4 and IPv6. Any other family
	// may use up to 160 bits, which is 20 bytes.
	switch (af) {
	case 2: return 32;
	case 28: return 128;
	default: return 160;
	}
}

// An address prefix of a request: absent, or at most max bits with the
// bytes they need.
int
prefix_fits(const prefix &p, uint32_t max)
{
	// Both lengths must be 0 for the prefix to count as absent. A zero prefix length that comes
	// with address bytes goes on to the tests below and can pass as a real /0.
	if (p.pfx_plen == 0 && p.pfx_addrlen == 0)
		return 0;
	if (p.pfx_plen > max)
		return EINVAL;
	// The bit count is rounded up to bytes: a /20 needs (20 + 7) / 8 = 3 bytes, so an address
	// length of 2 gives EMSGSIZE.
	if (p.pfx_addr == nullptr || p.pfx_addrlen < (p.pfx_plen + 7u) / 8)
		return EMSGSIZE;
	return 0;
}

// An address of the family's own kind.
int
prefix_check(const prefix &p, int af)
{
	return prefix_fits(p, af_max_plen(af));
}

// The longest link-layer address an address request binds (a MAC is 48
// bits; the longest link address any medium has is 20 bytes).
constexpr uint32_t LLADDR_MAX_BITS = 160;

// An address in (plen + 31) / 32 words: its leading bytes, zeros after.
bool
put_prefix(mbuf **chain, uint16_t plen, const uint8_t *addr, prefix *out)
{
	// The length is stored before any allocation, so a zero-length prefix succeeds with no address
	// bytes. A /20 takes one word, a /33 takes two.
	out->pfx_plen = plen;
	uint32_t words = (plen + 31u) / 32;
	if (words == 0)
		return true;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, int(4 * words), 0));
	if (p == nullptr)
		return false;
	// The copy below may stop short of the last word's end, so the words are cleared first; a /20
	// copies 3 bytes and leaves the fourth 0.
	memset(p, 0, 4 * words);
	memcpy(p, addr, (plen + 7u) / 8);
	// Clears the bits beyond the prefix in its last partial byte. For a /20, 20 % 8 is 4, so p[2]
	// is masked with 0xf0. A length that is a multiple of 8 has no such byte, and p[plen / 8]
	// could then lie past the carved words.
	if (plen % 8)
		p[plen / 8] &= uint8_t(0xff << (8 - plen % 8));
	out->pfx_addr = p;
	out->pfx_addrlen = 4 * words;
	return true;
}

// The dispatcher leaves the socket operation test to these handlers.
bool
rts_if_op_ok(rtcb *cb, const rts_hdr &h, int op)
{
	// A request without a socket passes. Otherwise the test gets the request's private flag and
	// the reduced operation, so RTM_ADD_AND_GET needs the same permission as RTM_ADD.
	return cb == nullptr || rts_rtcb_op_ok(cb, h.rtm_flags & RTM_F_PRIVATE, map_op(op));
}

} // namespace

// ----- builders

// The unit's three channel items (services entries 25 to 27).
static uint32_t
if_channel_items_len()
{
	// Called without an area or entries, if_info_obj_index serves only to give the size. The
	// result is rounded up to a multiple of 4, so 37 would become 40.
	return (if_info_obj_index(nullptr, 3, nullptr, 0) + 3) & ~3u;
}

// Measures the device's items by calling its media module without a buffer. A device without the
// hook, items not asked for and a negative answer all come out as 0, so callers need only test for
// a positive length.
int
rts_ifdmlen(ifd *d, uint32_t items)
{
	if (!(items & RTS_IFD_ITEM_DEVINFO) || d->ifd_m.devinfo == nullptr)
		return 0;
	int len = d->ifd_m.devinfo(d, nullptr);
	return len > 0 ? len : 0;
}

// The unit's counterpart of rts_ifdmlen. It also gives 0 for a unit without a device, so a
// positive result proves that both the device and its linfo hook exist.
int
rts_iflmlen(ifl *l, uint32_t items)
{
	ifd *d = l->ifl_ifd;
	if (!(items & RTS_IFL_ITEM_INFO) || d == nullptr || d->ifd_m.linfo == nullptr)
		return 0;
	int len = d->ifd_m.linfo(l, nullptr, 0);
	return len > 0 ? len : 0;
}

// Only the record itself is essential: without it the result is ENOMEM and the list is unchanged.
// Once it exists the message is always queued, even if its name, link address, media block or info
// could not be added.
int
rts_ifdmput(int op, uint32_t seq, ifd *d, uint32_t items, mbuf **list)
{
	mbuf *chain = nullptr;
	auto *m = if_msg_alloc<ifdev_msg>(&chain, RTS_IFD_TYPE, RTS_IFD_VERSION, op, seq,
	    d->ifd_kflags & 1);
	if (m == nullptr)
		return ENOMEM;
	m->ifdm_index = d->ifd_index;
	m->ifdm_flags = d->ifd_devflags;
	m->ifdm_state = d->ifd_ifflags;
	m->ifdm_change_time = d->ifd_chtime;
	m->ifdm_generation = d->ifd_gen;
	m->ifdm_ctlr_level = d->ifd_level;
	m->ifdm_ctlr_index = d->ifd_controller ? d->ifd_controller->ifd_index : 0;
	m->ifdm_snmp_index.iflx_index = d->ifd_snmp;
	m->ifdm_updown_count = d->ifd_flaps;
	// Later parts that cannot be allocated stay empty.
	rtsm_put_name(&chain, d->ifd_name, RTS_IF_NAMEMAX, &m->ifdm_name, &m->ifdm_name_len);
	(void)put_sockaddr(&chain, d->ifd_lladdr, &m->ifdm_lladdr, &m->ifdm_lladdr_len);
	(void)put_bytes(&chain, d->ifd_media_rec, d->ifd_media_rec ? RTS_IFD_MEDIA_LEN : 0,
	    &m->ifdm_media, &m->ifdm_media_len);
	// The device's own items, asked of its media module.
	if (int len = rts_ifdmlen(d, items); len > 0) {
		// The buffer is carved at the measured length, then the module is called again to fill it.
		// Its second result becomes the item count, which stays 0 when the buffer could not be had
		// or the module reports an error.
		if (uint8_t *data = rts_generic_info_add(&m->ifdm_hdr, uint32_t(len), &chain)) {
			int n = d->ifd_m.devinfo(d, data);
			m->ifdm_info_format = uint8_t(n > 0 ? n : 0);
		}
	}
	rtsm_list_append(list, chain);
	return 0;
}

// Builds the message as for an unprivileged reader. Callers that know who is reading use
// rts_iflmput_reader.
int
rts_iflmput(int op, uint32_t seq, ifl *l, uint32_t items, mbuf **list)
{
	return rts_iflmput_reader(op, seq, l, items, false, list);
}

// The privileged argument goes only to the media module's linfo call and affects no other field.
// As with the device message, only a missing record makes this fail.
int
rts_iflmput_reader(int op, uint32_t seq, ifl *l, uint32_t items, bool privileged, mbuf **list)
{
	mbuf *chain = nullptr;
	auto *m = if_msg_alloc<ifl_msg>(&chain, RTS_IFL_TYPE, RTS_IFL_VERSION, op, seq,
	    l->ifl_kflags & 1);
	if (m == nullptr)
		return ENOMEM;
	ifd *d = l->ifl_ifd;
	m->iflm_unit = l->ifl_unit;
	m->iflm_ifd_index = d ? d->ifd_index : 0;
	m->iflm_index.iflx_index = l->ifl_index;
	m->iflm_flags = l->ifl_flags;
	m->iflm_snmp_index.iflx_index = l->ifl_snmp;
	m->iflm_change_time = l->ifl_chtime;
	m->iflm_link_time = l->ifl_statetime;
	m->iflm_generation = l->ifl_gen;
	m->iflm_updown_count = l->ifl_flaps;
	m->iflm_lr_index = l->ifl_lrid;
	m->iflm_aux = l->ifl_localch;
	m->iflm_bandwidth = l->ifl_bandwidth;
	if (d)
		rtsm_put_name(&chain, d->ifd_name, RTS_IF_NAMEMAX, &m->iflm_name, &m->iflm_name_len);
	// The encapsulation block: the device word, then the encapsulation.
	uint8_t encaps[8] = {};
	// Bytes 0 to 3 hold the device word, byte 4 the encapsulation, and bytes 5 to 7 stay zero from
	// the initializer.
	memcpy(encaps, &l->ifl_devword, 4);
	encaps[4] = l->ifl_encaps;
	(void)put_bytes(&chain, encaps, sizeof(encaps), &m->iflm_link_params,
	    &m->iflm_link_params_len);
	// The media module's items, then the unit's services entries: its
	// outbound channel, input channel and alias index (0 where none).
	if (items & RTS_IFL_ITEM_INFO) {
		// The length may be 0, also for a unit without a device, and the block is still built
		// because the services entries follow. The device pointer is used below only when the
		// length is positive.
		int len = rts_iflmlen(l, items);
		uint32_t objlen = if_channel_items_len();
		if (uint8_t *data = rts_generic_info_add(&m->iflm_hdr, uint32_t(len) + objlen, &chain)) {
			if (len > 0)
				(void)d->ifd_m.linfo(l, data, privileged);
			uint16_t ichannel = 0;
			uint32_t alias = 0;
			// The lookup is an optional hook. Both values are reset when it is missing or returns
			// false, so nothing a failed call may have written gets into the message.
			if (rts_ifl_services_channels == nullptr ||
			    !rts_ifl_services_channels(l->ifl_index, &ichannel, &alias))
				ichannel = 0, alias = 0;
			const if_obj_entry services[3] = {{RTS_IFL_OBJ_KIND, 25, l->ifl_ochannel},
			    {RTS_IFL_OBJ_KIND, 26, ichannel}, {RTS_IFL_OBJ_KIND, 27, alias}};
			// The area spans the module's bytes and the entries together, and the offset passed
			// next is the module's length. If the module needs 24 bytes, the three services
			// entries start at byte 24.
			if_info area = {data, uint16_t(uint32_t(len) + objlen), IFINFO_TLVS};
			(void)if_info_obj_index(&area, 3, services, uint32_t(len));
			// Set even when the module had no items, since the services entries alone make the
			// block worth reading.
			m->iflm_info_format = 1;
		}
	}
	rtsm_list_append(list, chain);
	return 0;
}

// A family message carries the filter block when a filter is set, and
// always to the routing-engine peer.
static bool
iff_carries_filters(const iff *f)
{
	// One nonzero byte anywhere in the filter block counts as a filter being set.
	for (uint8_t b : f->iff_filters)
		if (b != 0)
			return true;
	// The answer depends on who is asking, so the same family without filters can give a different
	// length from rts_iffmlen for different requesters.
	return peer_request_from_re_process();
}

// The peer-visible parts of a family message: the media module's items,
// the reverse-path interface indexes and the unit's alias, as object-index
// slots of kind 5. The number of slots used.
static uint32_t
iff_peer_items(int op, iff *f, iftlv_type_id_idx_idl *slots, uint8_t *data, uint32_t bloblen,
    iff_msg *m)
{
	ifl *l = f->iff_ifl;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	// The module is measured first and called again only if its items fit the blob. Items that are
	// too long are left out whole, with the blob still zero and the message's info length and
	// count at 0.
	if (d != nullptr && d->ifd_m.iffinfo != nullptr) {
		int len = d->ifd_m.iffinfo(op, f, nullptr, 0);
		if (len > 0 && uint32_t(len) <= bloblen) {
			int n = d->ifd_m.iffinfo(op, f, data, 0);
			m->iffm_info_len = uint32_t(len);
			m->iffm_info_format = uint8_t(n > 0 ? n : 0);
		}
	}
	uint32_t used = 0;
	// Slots are filled from the front, and an entry that finds the array full is dropped without
	// an error.
	auto put = [&](uint32_t slot, uint32_t value) {
		if (used < RTS_IFF_OBJSLOTS)
			slots[used++] = {RTS_IFF_OBJ_KIND, slot, value};
	};
	// Both values start at 0 and both slots are written whatever the lookup finds, so a
	// reverse-path family always offers slots 3 and 4. The alias further down gets a slot only
	// when it is nonzero.
	if ((f->iff_flags & IFFF_RPF) && l != nullptr) {
		uint16_t list = 0;
		uint32_t nh = 0;
		iflt_rpf_ifindex_get(l->ifl_index, &list, &nh);
		put(3, list);
		put(4, nh);
	}
	if (l != nullptr && l->ifl_alias != 0)
		put(10, l->ifl_alias);
	// iff_ml_items goes on from this count, so its entries land behind these and do not overwrite
	// them.
	return used;
}

// A multilink member family's link index and link next hop, whatever the
// items asked: a backup takes them from the message.
static void
iff_ml_items(int op, iff *f, iftlv_type_id_idx_idl *slots, uint32_t used)
{
	if_obj_entry e[2];
	// Takes at most two entries and stops early when the slots run out. A result of 0 or less adds
	// nothing.
	const int n = ml_iffinfo(op, f, e, 2);
	for (int i = 0; i < n && used < RTS_IFF_OBJSLOTS; i++)
		slots[used++] = {e[i].kind, e[i].slot, e[i].value};
}

// Also sets the size of the info blob in rts_iffmput, so a change here changes how much room the
// media module's items have there.
uint32_t
rts_iffmlen(int, iff *f, uint32_t, int)
{
	ifd *d = f->iff_ifl ? f->iff_ifl->ifl_ifd : nullptr;
	uint32_t namelen = d ? uint32_t(strlen(d->ifd_name)) + 1 : 0;
	// The name's length with its NUL is rounded up to words: ge-0/0/0 is 9 bytes, and (9 + 4) / 4
	// gives 3 words. Without a device the result is 1 word, and a name at or above the limit
	// counts as 16.
	uint32_t words = namelen >= RTS_IF_NAMEMAX ? 16 : (namelen + 4) / 4;
	if (iff_carries_filters(f))
		words += 15;
	return uint32_t(sizeof(iff_msg)) + 4 * words;
}

// All or nothing, unlike the device and unit messages: a name, slot array or blob that cannot be
// added drops the whole message. Code added after the record exists should clear ok and not return
// early, because rtsm_list_finish is what frees the chain.
int
rts_iffmput(int op, uint32_t seq, iff *f, uint32_t items, int, mbuf **list)
{
	ifl *l = f->iff_ifl;
	ifd *d = l ? l->ifl_ifd : nullptr;
	mbuf *chain = nullptr;
	auto *m = if_msg_alloc<iff_msg>(&chain, RTS_IFF_TYPE, RTS_IFF_VERSION, op, seq,
	    l && (l->ifl_kflags & 1));
	if (m == nullptr)
		return ENOBUFS;
	m->iffm_subunit = l ? l->ifl_unit : 0;
	m->iffm_ifd_index = d ? d->ifd_index : 0;
	m->iffm_ifl.iflx_index = l ? l->ifl_index : 0;
	m->iffm_flags = f->iff_flags;
	m->iffm_mtu = f->iff_mtu;
	m->iffm_generation = f->iff_gen;
	m->iffm_rtb_index = f->iff_rtbindex;
	m->iffm_af = f->iff_af;
	bool ok = true;
	if (d) {
		rtsm_put_name(&chain, d->ifd_name, RTS_IF_NAMEMAX, &m->iffm_ifd_name,
		    &m->iffm_ifd_name_len);
		// A name length still at 0 is how a failed name allocation shows here.
		ok = m->iffm_ifd_name_len != 0;
	}
	if (iff_carries_filters(f)) {
		// The block is copied as raw bytes, so the message's field and the family's array must
		// stay the same size.
		static_assert(sizeof(m->iffm_filter) == sizeof(f->iff_filters));
		memcpy(&m->iffm_filter, f->iff_filters, sizeof(f->iff_filters));
		m->iffm_filter_len = sizeof(f->iff_filters);
	}
	// The object-index slots and the TLV blob, zeroed for the device's
	// and the media's items.
	auto *obj = static_cast<rts_msg_info *>(rtsm_mbuf_alloc(&chain, int(sizeof(rts_msg_info)), 0));
	auto *slots = static_cast<iftlv_type_id_idx_idl *>(rtsm_mbuf_alloc(&chain,
	    int(RTS_IFF_OBJSLOTS * sizeof(iftlv_type_id_idx_idl)), 0));
	uint32_t bloblen = rts_iffmlen(op, f, 1, 0);
	auto *blob = static_cast<rts_msg_info *>(rtsm_mbuf_alloc(&chain, int(sizeof(rts_msg_info)), 0));
	auto *data = static_cast<uint8_t *>(rtsm_mbuf_alloc(&chain, int(bloblen), 0));
	// The four parts are tested together after all have been tried. Anything carved before a
	// failure belongs to the chain and goes with it.
	ok = ok && obj && slots && blob && data;
	if (ok) {
		memset(obj, 0, sizeof(*obj));
		memset(slots, 0, RTS_IFF_OBJSLOTS * sizeof(*slots));
		obj->rmi_kind = 104;
		obj->rmi_u.rmi_tis.tis_items = slots;
		// The count is the full array, not the slots in use; unused ones are sent as zero entries.
		// That is why the array is cleared first.
		obj->rmi_u.rmi_tis.tis_count = RTS_IFF_OBJSLOTS;
		memset(blob, 0, sizeof(*blob));
		memset(data, 0, bloblen);
		blob->rmi_kind = 255;
		blob->rmi_u.rmi_generic.itg_data = data;
		blob->rmi_u.rmi_generic.itg_len = bloblen;
		// The items point at the slots and data and do not hold them inline, so both can still be
		// filled in after they are attached. Their kinds, 104 and 255, are the ones if_req_decode
		// looks up in a request.
		ok = rtsm_info_add(&m->iffm_hdr, obj, &chain) == 0 &&
		    rtsm_info_add(&m->iffm_hdr, blob, &chain) == 0;
	}
	// The inner call is evaluated first and its count tells iff_ml_items where to continue.
	// Without the peer item the count is 0 and the multilink entries start at slot 0.
	if (ok)
		iff_ml_items(op, f, slots,
		    (items & RTS_IFF_ITEM_PEER) ? iff_peer_items(op, f, slots, data, bloblen, m) : 0);
	return rtsm_list_finish(list, chain, ok);
}

// Walks from the address up to its family, unit and device. Any of these may be missing, and the
// fields taken from it are then 0, but a prefix or device name that cannot be added drops the
// message.
int
rts_ifamput(int op, uint32_t seq, ifa *a, int, mbuf **list)
{
	iff *f = a->ifa_iff;
	ifl *l = f ? f->iff_ifl : nullptr;
	ifd *d = l ? l->ifl_ifd : nullptr;
	mbuf *chain = nullptr;
	auto *m = if_msg_alloc<ifa_msg>(&chain, RTS_IFA_TYPE, RTS_IFA_VERSION, op, seq,
	    l && (l->ifl_kflags & 1));
	if (m == nullptr)
		return ENOBUFS;
	uint8_t af = f ? f->iff_af : 0;
	m->ifam_unit = uint16_t(l ? l->ifl_unit : 0);
	m->ifam_devindex = d ? d->ifd_index : 0;
	m->ifam_ifl_idx.iflx_index = l ? l->ifl_index : 0;
	m->ifam_generation = a->ifa_gen;
	m->ifam_family = af;
	m->ifam_flags = a->ifa_flags;
	uint8_t local[IFA_ADDR_MAX];
	// The family's longest prefix is handed in and the returned length is the one sent with the
	// local address. A missing family counts as family 0 and so gets the 160-bit limit.
	const uint16_t host = iff_ifa_local(a, uint16_t(af_max_plen(af)), local);
	bool ok = put_prefix(&chain, host, local, &m->ifam_local) &&
	    put_prefix(&chain, a->ifa_plen, a->ifa_dest, &m->ifam_dest);
	if (ok && d) {
		rtsm_put_name(&chain, d->ifd_name, RTS_IF_NAMEMAX, &m->ifam_devname,
		    &m->ifam_devname_len);
		ok = m->ifam_devname_len != 0;
	}
	return rtsm_list_finish(list, chain, ok);
}

// ----- delete messages, from the deletion identities alone

namespace {

// A delete message of type M from the record's deletion identity: fill
// writes the identity into the message and adds any later parts, false
// when one cannot be added. Nothing is queued unless the whole message is.
template <typename M, typename Record, typename Fill>
int
del_msg_put(rts_ifstate *record, uint8_t type, uint8_t version, mbuf **list, Fill fill)
{
	// Relies on the ifstate record lying at the start of the family's own Record, and on the
	// caller pairing the right Record with the right message type.
	auto *id = reinterpret_cast<Record *>(record)->del;
	mbuf *chain = nullptr;
	auto *m = if_msg_alloc<M>(&chain, type, version, RTM_DELETE, 0, false);
	// The order of the tests matters, since fill dereferences both the message and the identity. A
	// missing record, a missing identity and a failed fill all end in rtsm_list_finish, which
	// frees the chain and returns 55.
	return rtsm_list_finish(list, chain, m != nullptr && id != nullptr && fill(m, *id, &chain));
}

} // namespace

int
rts_ifddelmput(rts_ifstate *record, mbuf **list)
{
	return del_msg_put<ifdev_msg, rts_ifd_ifstate>(record, RTS_IFD_TYPE, RTS_IFD_VERSION, list,
	    [](ifdev_msg *m, const auto &id, mbuf **chain) {
		    m->ifdm_index = id.index;
		    m->ifdm_generation = id.gen;
		    m->ifdm_snmp_index.iflx_index = id.snmp;
		    rtsm_put_name(chain, id.name, RTS_IF_NAMEMAX, &m->ifdm_name, &m->ifdm_name_len);
		    // The result of adding the name is not checked, so the delete still goes out with its
		    // index and generation when the name finds no room.
		    return true;
	    });
}

// Like the device's delete message, this one is sent even if the name or link address could not be
// added; the index, generation and device index are already in place.
int
rts_ifldelmput(rts_ifstate *record, mbuf **list)
{
	return del_msg_put<ifl_msg, rts_ifl_ifstate>(record, RTS_IFL_TYPE, RTS_IFL_VERSION, list,
	    [](ifl_msg *m, const auto &id, mbuf **chain) {
		    m->iflm_index.iflx_index = id.index;
		    m->iflm_generation = id.gen;
		    m->iflm_ifd_index = id.devindex;
		    m->iflm_unit = id.subunit;
		    m->iflm_lr_index = id.lrid;
		    m->iflm_options = id.reqword;
		    rtsm_put_name(chain, id.devname, RTS_IF_NAMEMAX, &m->iflm_name,
			&m->iflm_name_len);
		    (void)put_sockaddr(chain, id.lladdr, &m->iflm_lladdr, &m->iflm_lladdr_len);
		    return true;
	    });
}

// Has no variable parts, so the chain argument is unused and the fill cannot fail.
int
rts_iffdelmput(rts_ifstate *record, mbuf **list)
{
	return del_msg_put<iff_msg, rts_iff_ifstate>(record, RTS_IFF_TYPE, RTS_IFF_VERSION, list,
	    [](iff_msg *m, const auto &id, mbuf **) {
		    m->iffm_ifl.iflx_index = id.iflindex;
		    m->iffm_ifd_index = id.devindex;
		    m->iffm_subunit = id.subunit;
		    m->iffm_generation = id.gen;
		    m->iffm_mtu = id.mtu;
		    m->iffm_flags = id.flags;
		    m->iffm_rtb_index = id.rtbindex;
		    m->iffm_af = id.af;
		    return true;
	    });
}

int
rts_ifadelmput(rts_ifstate *record, mbuf **list)
{
	return del_msg_put<ifa_msg, rts_ifa_ifstate>(record, RTS_IFA_TYPE, RTS_IFA_VERSION, list,
	    [](ifa_msg *m, const auto &id, mbuf **chain) {
		    m->ifam_ifl_idx.iflx_index = id.iflindex;
		    m->ifam_generation = id.gen;
		    m->ifam_devindex = id.devindex;
		    m->ifam_unit = uint16_t(id.subunit);
		    m->ifam_flags = id.flags;
		    m->ifam_family = id.af;
		    // Each length is capped at 160 bits, so no more than 20 bytes are read from the
		    // identity: a stored 200 is sent as 160. Here every prefix matters, and one that
		    // cannot be added drops the message.
		    return put_prefix(chain, id.dest_plen > 160 ? 160 : id.dest_plen, id.dest,
			    &m->ifam_dest) &&
			put_prefix(chain, id.local_plen > 160 ? 160 : id.local_plen, id.local,
			    &m->ifam_local) &&
			put_prefix(chain, id.bcast_plen > 160 ? 160 : id.bcast_plen, id.bcast,
			    &m->ifam_bcast);
	    });
}

// ----- handlers

// The parts of a device or logical-interface request the interface model
// reads itself: the info buffer (only when the message counts items in
// it), the master's object-index entries, the generation and a point
// change's items.
struct if_req_decoded {
	// hdr points at the info and pc members beside it, and those point into the request message.
	// An object of this type must therefore not be copied once filled, and must live, like the
	// message, until the request call returns.
	if_info info;
	if_pointchange pc;
	if_reqhdr hdr;
};

static void
if_req_decode(const rts_hdr &h, uint8_t infocount, uint32_t reqword, uint32_t generation,
    uint32_t pcitems, uint32_t pcflags, if_req_decoded *out)
{
	*out = {};
	// Only the point-change bit of the request word gets through; other bits are dropped here.
	out->hdr.flags = reqword & IF_REQ_POINTCHANGE;
	out->hdr.generation = generation;
	// A count of 0 or IFINFO_NONE means the message declares no items. hdr.info then stays null
	// even if a buffer of kind 255 is present.
	const rts_msg_info *blob = rts_msg_info_find(&h, 255);
	if (blob != nullptr && infocount != 0 && infocount != IFINFO_NONE &&
	    blob->rmi_u.rmi_generic.itg_data != nullptr) {
		out->info.data = blob->rmi_u.rmi_generic.itg_data;
		out->info.len = uint16_t(blob->rmi_u.rmi_generic.itg_len);
		out->info.state = IFINFO_TLVS;
		out->hdr.info = &out->info;
		// The point change reads the same bytes as the info buffer, not a copy of them.
		out->pc.info = out->info.data;
		out->pc.infolen = out->info.len;
	}
	const rts_msg_info *obj = rts_msg_info_find(&h, 104);
	if (obj != nullptr && obj->rmi_u.rmi_tis.tis_items != nullptr) {
		// The entries are read in place through a cast, so the two types must keep the same size
		// and field order. The assertion catches only a change in size.
		static_assert(sizeof(iftlv_type_id_idx_idl) == sizeof(if_obj_entry));
		out->hdr.entries = reinterpret_cast<const if_obj_entry *>(obj->rmi_u.rmi_tis.tis_items);
		out->hdr.nentries = obj->rmi_u.rmi_tis.tis_count;
	}
	out->pc.items = pcitems;
	out->pc.flags = pcflags;
	// Set for every request. The family and address handlers clear this pointer again after
	// decoding.
	out->hdr.pc = &out->pc;
}

// Checks the name, the link address block and the socket's permission before anything is decoded
// or looked up. The same order of steps, with small differences, is used by the other three
// handlers.
int
rts_ifdmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<ifdev_msg *>(message);
	int op = msg->ifdm_hdr.rtm_op;
	if (!rts_msg_name_ok(msg->ifdm_name, msg->ifdm_name_len, RTS_IF_NAMEMAX))
		return EINVAL;
	if (!block_ok(msg->ifdm_lladdr, msg->ifdm_lladdr_len))
		return EMSGSIZE;
	const char *name;
	int namelen = msg_name(msg->ifdm_name, msg->ifdm_name_len, &name);
	if (!rts_if_op_ok(cb, msg->ifdm_hdr, op))
		return EPERM;
	// The scope lasts until the function returns, so both the request and the building of its
	// reply run inside it.
	rts_request_scope scope(cb, RTS_IFD_TYPE, op, false);
	if_req_decoded rq;
	if_req_decode(msg->ifdm_hdr, msg->ifdm_info_format, msg->ifdm_change_flags,
	    msg->ifdm_generation, msg->ifdm_pointchange_fields, msg->ifdm_pointchange_flags, &rq);
	// Must follow if_req_decode, which clears the whole structure first.
	rq.pc.values = msg->ifdm_state;	// the changed flags' new values
	ifd *d = nullptr;
	// The request checks the socket's permissions and filter itself.
	const net_request *req = rts_request_of(current_rtcb);
	int error = ifd_request(req, map_op(op), msg->ifdm_index, namelen, name, msg, &d, &rq.hdr);
	// A successful request that found no device, or whose operation wants no reply, returns 0 with
	// the reply list untouched.
	if (error == 0 && d != nullptr && replies(op))
		return rts_ifdmput(reply_op(op), msg->ifdm_hdr.rtm_seq, d, 0x7f8f, reply);
	return error;
}

int
rts_iflmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<ifl_msg *>(message);
	int op = msg->iflm_hdr.rtm_op;
	if (!rts_msg_name_ok(msg->iflm_name, msg->iflm_name_len, RTS_IF_NAMEMAX))
		return EINVAL;
	if (!block_ok(msg->iflm_lladdr, msg->iflm_lladdr_len))
		return EMSGSIZE;
	const char *name;
	int namelen = msg_name(msg->iflm_name, msg->iflm_name_len, &name);
	// A nonzero device index wins and the name is then not consulted. With neither, no device is
	// found and the request ends in ENOENT.
	ifd *d = msg->iflm_ifd_index ? ifd_by_index(msg->iflm_ifd_index)
	    : namelen ? ifd_find(name, namelen) : nullptr;
	if (d == nullptr)
		return ENOENT;
	if (!rts_if_op_ok(cb, msg->iflm_hdr, op))
		return EPERM;
	rts_request_scope scope(cb, RTS_IFL_TYPE, op, false);
	if_req_decoded rq;
	// For units the point change's items and flags travel in iflm_spare1 and iflm_spare2, so those
	// two fields are in use despite their names.
	if_req_decode(msg->iflm_hdr, msg->iflm_info_format, msg->iflm_change_flags,
	    msg->iflm_generation, msg->iflm_spare1, msg->iflm_spare2, &rq);
	rq.pc.values = msg->iflm_flags;	// the changed flags' new values
	ifl *l = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	int error = ifl_request(req, map_op(op), d, msg->iflm_unit, msg, &l, &rq.hdr);
	// Runs only after the delete succeeded and only when the request named the unit by index. The
	// result is ignored, so it cannot turn a completed delete into an error.
	if (error == 0 && map_op(op) == RTM_DELETE && msg->iflm_index.iflx_index != 0)
		(void)ksdb_client_session_delete_by_ifl_idx(msg->iflm_index.iflx_index);
	if (error == 0 && l != nullptr && replies(op)) {
		error = rts_iflmput_reader(reply_op(op), msg->iflm_hdr.rtm_seq, l, 0x7f,
		    cb != nullptr && rtcb_privileged(cb), reply);
		// A reply that was built is reported as -1, where the other three handlers pass on the
		// builder's 0. Callers must not take this value for an errno.
		return error ? error : -1;
	}
	return error;
}

int
rts_iffmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<iff_msg *>(message);
	int op = msg->iffm_hdr.rtm_op;
	if (!rts_msg_name_ok(msg->iffm_ifd_name, msg->iffm_ifd_name_len, RTS_IF_NAMEMAX))
		return EINVAL;
	if (!block_ok(msg->iffm_sockaddr, msg->iffm_sockaddr_len))
		return EMSGSIZE;
	const char *name;
	int namelen = msg_name(msg->iffm_ifd_name, msg->iffm_ifd_name_len, &name);
	iff_req rq = {};
	rq.af = msg->iffm_af;
	rq.rtbindex = msg->iffm_rtb_index;
	rq.flags = msg->iffm_flags;
	rq.reqflags = uint16_t(msg->iffm_change_options);
	rq.mtu = msg->iffm_mtu;
	rq.lladdr = msg->iffm_sockaddr;
	rq.lladdr_len = uint16_t(msg->iffm_sockaddr_len);
	if_req_decoded dec;
	// The family message has an info length where the others have a count, so any nonzero length
	// is passed as a count of 1. The request word is 0, which leaves hdr.flags clear.
	if_req_decode(msg->iffm_hdr, msg->iffm_info_len != 0 ? 1 : 0, 0,
	    msg->iffm_generation, msg->iffm_pc_fields, 0, &dec);
	dec.pc.flags = msg->iffm_pc_flags;
	// A family request hands its point change over through rq.pc, so the header's own pointer is
	// cleared.
	dec.hdr.pc = nullptr;
	rq.hdr = &dec.hdr;
	// A point change carries its items and the family's information TLVs.
	rq.pc = &dec.pc;
	if (!rts_if_op_ok(cb, msg->iffm_hdr, op))
		return EPERM;
	rts_request_scope scope(cb, RTS_IFF_TYPE, op, false);
	iff *f = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	// A filter length of 0 passes a null filter, which keeps a request without filters distinct
	// from one that carries an all-zero block.
	int error = iff_request(req, map_op(op), msg->iffm_ifl.iflx_index, msg->iffm_ifd_index,
	    namelen, name, msg->iffm_subunit, msg->iffm_filter_len ? &msg->iffm_filter : nullptr,
	    &rq,
	    &f, msg);
	// A family the socket's filter rejects is answered as if it did not exist. Only RTM_GET is
	// tested, because RTM_GETNEXT and the combined operations do not map to it.
	if (error == 0 && f != nullptr && map_op(op) == RTM_GET && !rts_filter_sync(cb, f, RTS_IFF_TYPE))
		return ENOENT;
	if (error == 0 && f != nullptr && replies(op))
		return rts_iffmput(reply_op(op), msg->iffm_hdr.rtm_seq, f, 1, 0, reply);
	return error;
}

int
rts_ifamproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<ifa_msg *>(message);
	int op = msg->ifam_hdr.rtm_op;
	int af = msg->ifam_family;
	if (!rts_msg_name_ok(msg->ifam_devname, msg->ifam_devname_len, RTS_IF_NAMEMAX))
		return EINVAL;
	const prefix *pfx[4] = {&msg->ifam_local, &msg->ifam_dest, &msg->ifam_bcast,
	    &msg->ifam_lladdr};
	// The local, destination and broadcast prefixes are bounded by the family's address size. The
	// link-layer address is not of that family, so it has its own limit below.
	for (int i = 0; i < 3; i++)
		if (int e = prefix_check(*pfx[i], af))
			return e;
	if (int e = prefix_fits(msg->ifam_lladdr, LLADDR_MAX_BITS))
		return e;
	const char *name;
	int namelen = msg_name(msg->ifam_devname, msg->ifam_devname_len, &name);
	ifa_req rq = {};
	for (int i = 0; i < 3; i++) {
		// The checks above hold each length to 160 or less, so it fits in 8 bits.
		rq.a[i].len = uint8_t(pfx[i]->pfx_plen);
		// Presence goes by the byte count, not the prefix length, so a /0 that came with address
		// bytes keeps its pointer.
		rq.a[i].addr = pfx[i]->pfx_addrlen ? pfx[i]->pfx_addr : nullptr;
	}
	// Like the others, the link-layer address goes by its length in bits.
	rq.a[4].len = uint8_t(msg->ifam_lladdr.pfx_plen);
	// The link-layer address goes in slot 4; slot 3 is not filled and stays zero from the
	// initializer.
	rq.a[4].addr = msg->ifam_lladdr.pfx_plen ? msg->ifam_lladdr.pfx_addr : nullptr;
	rq.word = msg->ifam_plen;
	rq.flags = msg->ifam_flags;
	if_req_decoded dec;
	// An address request has no counted items and no point change, hence the zeros. Its generation
	// and any object-index entries are still decoded.
	if_req_decode(msg->ifam_hdr, 0, 0, msg->ifam_generation, 0, 0, &dec);
	dec.hdr.pc = nullptr;
	rq.hdr = &dec.hdr;
	if (!rts_if_op_ok(cb, msg->ifam_hdr, op))
		return EPERM;
	rts_request_scope scope(cb, RTS_IFA_TYPE, op, false);
	ifa *a = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	int error = ifa_request(req, map_op(op), msg->ifam_ifl_idx.iflx_index, msg->ifam_devindex,
	    namelen, name, msg->ifam_unit, af, &rq, &a);
	if (error == 0 && replies(op)) {
		// An owner that finds nothing to return answers like a miss.
		if (a == nullptr)
			return ENOENT;
		return rts_ifamput(reply_op(op), msg->ifam_hdr.rtm_seq, a, 0, reply);
	}
	return error;
}

} // namespace kernel
