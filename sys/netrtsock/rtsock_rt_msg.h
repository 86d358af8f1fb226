#pragma once
// Builders of the route-level messages: each appends one unencoded message
// to the message list *chain (rtsock_idl.h) and returns 0, or 55 when the
// message cannot be allocated (the list is left as it was).

#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct iflist;
struct iftlv_type_id_idx_idl;
struct mbuf;
struct mnh;
struct rnh;
struct rt_msg;
struct rtcb;
struct rt;
struct rtb;
struct rts_ifstate;
struct prefix;
struct rts_hdr;

// Fills a message's prefix as whole 32-bit words of the key, the words
// appended to the chain; false without mbufs.
bool rts_put_prefix(prefix *p, uint16_t plen, const uint8_t *key, mbuf **chain);

// The generic info item (kind 255) of a message: a zeroed block of len
// bytes carved from the chain and added to the header's items; null
// without mbufs.
uint8_t *rts_generic_info_add(rts_hdr *h, uint32_t len, mbuf **chain);
// Appends one TLV {u16 type, u16 length with the 4-byte head, value
// padded to 4} at *at in buf and advances *at past it.
void rts_tlv_put(uint8_t *buf, uint32_t *at, uint16_t type, const void *v, uint16_t len);

// Routes: type 2 (3 with extra data; data's first byte is its length).
int rts_rtmput(int op, uint32_t seq, int af, uint16_t tindex, rt *r, const uint8_t *data,
    int for_backup, mbuf **chain);
// Room for the variable parts of a route's message built outside a chain.
struct rts_rtm_space {
	uint8_t key[20];	// the longest key of any family
	uint8_t gw[64];
};
// The parts of a route's message that only some routes carry, as the
// route's own records hold them: the route data item (kind 9: its first
// word and payload, sent to the backup engine or when marked for export),
// the reverse-path interface list of an interface-list next hop, and the
// next hop's tag when it is valid. Each adds exactly its bytes to the
// encoded message (all are whole words).
constexpr uint16_t RTS_RTD_EXPORT = 0x1000;	// flag bit 0x10 of the data's type word
struct rts_rtm_extras {
	const uint8_t *data;
	uint32_t datalen;
	const uint32_t *ifl;
	uint32_t nifl;
	const uint8_t *tag;	// RNH_TAG_BYTES, or null
};
inline rts_rtm_extras
rts_rtm_extras_of(const rt *r, int for_backup)
{
	rts_rtm_extras x = {};
	if (const rtdata *d = r->rt_data)
		if (d->rtd_kind == RTD_KIND_OPAQUE && (for_backup || (d->rtd_subtype & RTS_RTD_EXPORT))) {
			x.data = reinterpret_cast<const uint8_t *>(&d->rtd_word);
			x.datalen = ((d->rtd_word & 0xffffu) + 7u) & ~3u;
		}
	if (const rnh *rpf = r->rt_rpfnh)
		if (rpf->rnh_type == RNH_IFLIST)
			if (const iflist *l = reinterpret_cast<const iflt_nh *>(rpf)->iflnh_list) {
				x.ifl = l->ifle_members;
				x.nifl = l->ifle_count;
			}
	rnh *nh = r->rt_nh;
	if (nh != nullptr && (nh->rnh_kflags & RNHKF_IS_TAG) && rnh_has_valid_tag(nh))
		x.tag = rnh_get_tag(nh);
	return x;
}
inline uint32_t
rts_rtm_extras_len(const rts_rtm_extras &x)
{
	return x.datalen + 4 * x.nifl + (x.tag != nullptr ? uint32_t(RNH_TAG_BYTES) : 0);
}
// The route data kind byte: 0 without data, and for opaque data that is
// not sent.
inline uint8_t
rts_rtm_data_kind(const rt *r, const rts_rtm_extras &x)
{
	if (r->rt_data == nullptr || (r->rt_data->rtd_kind == RTD_KIND_OPAQUE && x.data == nullptr))
		return 0;
	return uint8_t(r->rt_data->rtd_kind);
}
// Next-hop info kind 8: a route of family 1 that its next hop's family
// carries out (kernel flag 0x02), when that family is a point-to-multipoint
// binding or has a resolver. No code sets the flag yet.
constexpr uint8_t RTS_RTKF_NH_VIA_FAMILY = 0x02;
// Whether an interface family carries such routes out itself.
bool rts_rtm_iff_via_family(const iff *f);
inline uint8_t
rts_rtm_nhinfo_kind(int af, const rt *r)
{
	return af == 1 && (r->rt_kflags & RTS_RTKF_NH_VIA_FAMILY) && r->rt_nh != nullptr &&
	    rts_rtm_iff_via_family(r->rt_nh->rnh_iff) ? RT_NHINFO_VIA_FAMILY : 0;
}
// The message rts_rtmput builds without extra data and not for the backup
// engine, built in msg with its prefix and gateway in sp, for encoding
// straight away (its route data, interface list and tag point into the
// route's records); false when the route's next hop has member records or
// its key or gateway does not fit, and the message is to be put in a chain
// instead.
bool rts_rtm_build(int op, uint32_t seq, int af, uint16_t tindex, rt *r, rt_msg *msg,
    rts_rtm_space &sp);
// The next hop's gateway address of r (first byte its length), or null;
// and whether rts_rtm_build builds r's message with that gateway: no
// member records and no class-of-service data, a key and gateway within
// the builder's room.
uint32_t rts_rtmsglen(const rnh *nh);
inline const uint8_t *
rts_rtm_gateway(const rt *r)
{
	return r->rt_nh != nullptr ? static_cast<const uint8_t *>(r->rt_nh->rnh_addr) : nullptr;
}
inline bool
rts_rtm_fits(const rt *r, const uint8_t *gw)
{
	uint32_t words = (r->rt_plen + 31u) / 32u;
	return 4 * words <= sizeof rts_rtm_space::key &&
	    (gw == nullptr || gw[0] <= sizeof rts_rtm_space::gw) && r->rt_cosinfo == nullptr &&
	    (r->rt_nh == nullptr || (r->rt_nh->rnh_type != RNH_UNILIST &&
	    r->rt_nh->rnh_type != RNH_INDEXED) || rts_rtmsglen(r->rt_nh) == 0);
}
// The route dump's record of r (op 4, sequence seq): the bytes the IDR
// encoding of the message rts_rtm_build builds would give, written
// straight from the route into buf when they fit its room. Gives their
// length (larger than room when they did not fit, and nothing was
// written), or 0 when rts_rtm_build builds no message for r.
int32_t rts_rtm_dump_record(uint32_t seq, int af, uint16_t tindex, rt *r, uint8_t *buf,
    uint32_t room);
// The IDR length of the message rts_rtm_build builds for r, 0 when it
// builds none. Only the key's words, the gateway's length and the parts
// of rts_rtm_extras (whose lengths are added) make such messages differ in
// length, so the lengths met are kept in lens (zeroed before the first
// call) and a route of a shape met before is not built at all: the route
// dump's size probe.
struct rts_rtm_lens {
	static constexpr int RTS_RTM_SHAPES = 4;
	uint16_t shape[RTS_RTM_SHAPES];	// 0: free
	int32_t len[RTS_RTM_SHAPES];
	uint32_t next;			// the slot a new shape replaces when all are used
};
int32_t rts_rtm_built_len(rt *r, rts_rtm_lens &lens);
// The member records of a route through a list next hop (info kind 3) or
// an indexed one (kind 4), as rtsock_nhinfo.h lays them out.
// rts_rtmsglen gives their total (0 for other next hops);
// rts_rtinfo_fillin_nexthops writes them into p, at most len bytes, and
// gives the bytes written.
constexpr uint32_t RTS_RT_MEMBER_LEN = 100;
uint32_t rts_rtmsglen(const rnh *nh);
uint32_t rts_rtinfo_fillin_nexthops(const rnh *nh, uint8_t *p, uint32_t len);
// The generic info TLVs of a route built for the backup engine whose next
// hop a request's option block fixed: type 1 the next hop's family, type
// 2 its logical-interface index, as the option block that fixed them
// gives them. 0 when there is nothing to add, 55 without mbufs.
constexpr uint16_t RTS_RT_TLV_AF = RT_OPT_AF, RTS_RT_TLV_IFL = RT_OPT_IFL;
[[nodiscard]] int rts_rt_put_tlv_info(int op, const rt *r, int for_backup, rt_msg *msg,
    mbuf **chain);
int rts_rtmputgeneric(int op, uint32_t seq, int af, uint16_t tindex, rt *r,
    const uint8_t *data, int for_backup, mbuf **chain);
// The reverse-path step of a route add or change: with an interface list
// in the message, the list is found or made (*listp, one reference for the
// caller to give back) and its interface-list next hop found or made; with
// only a reverse-path next-hop index, that next hop is found. *nhp holds
// one reference for the caller. 0 with both null when the message names
// neither; 2 when the socket may not make the change or the table has no
// local family; the list and next-hop requests' errors.
// The slots of a route's object array (info kind 104, built for the backup
// routing engine and read back from its requests).
enum : uint32_t {
	RTS_RT_OBJ_NH = 0,
	RTS_RT_OBJ_FINAL_NH = 1,
	RTS_RT_OBJ_MCAST_LIST = 2,
	RTS_RT_OBJ_RPF_LIST = 4,
	RTS_RT_OBJ_RPF_NH = 5,
	RTS_RT_OBJ_MCAST_MEMBERS = 7,	// one slot per member
	RTS_RT_OBJ_DATA_NH = 40,
	RTS_RT_OBJSLOTS = 41,
};
// Fills the RTS_RT_OBJSLOTS entries {0, slot, index} of a route's object
// array; slots without an object hold index 0.
void rts_rt_rnh_rep_info_idl(rt *r, iftlv_type_id_idx_idl *e);
// The same array for a next-hop message: the route's slots of the next
// hop (its final next hop followed through indirect ones only), and the
// flags of a multicast next hop's list.
void rts_rnh_rep_info_idl(const rnh *nh, iftlv_type_id_idx_idl *e);
// The multicast next hop of nh, directly or behind an indirect one; null
// for others.
const mnh *rts_rnh_mcast_of(const rnh *nh);
// The object-array entry of a slot in the request's kind-104 items, 0
// without one.
uint32_t rts_rt_objarray_index(const rts_hdr *h, uint32_t slot);
struct rts_msg_info;
uint32_t rts_objarray_slot(const rts_msg_info *objects, uint32_t slot);
[[nodiscard]] int rts_rtmproc_rtlist_idl(rtb *t, iflist **listp, const rt_msg *msg, rtcb *cb,
    int op, rnh **nhp);
// The deletion message of a route from its ifstate record's identity.
int rts_rtdelmput(rts_ifstate *record, mbuf **chain);
// The same message built in msg, its prefix in key, for encoding straight
// away; false when the record has no identity or its key does not fit,
// and the message is to be put in a chain instead.
constexpr uint32_t RTS_RTDEL_KEY_BYTES = 20;	// the longest key of any family
bool rts_rtdel_build(rts_ifstate *record, rt_msg *msg, uint8_t (&key)[RTS_RTDEL_KEY_BYTES]);

// Route tables (type 1) and next hops (type 10).
int rts_rtbmput(int op, uint32_t seq, rtb *t, int for_backup, mbuf **chain);
int rts_rtbdelmput(rts_ifstate *record, mbuf **chain);
int rts_rnhmputgeneric(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **chain);
int rts_rnhdelmput(rts_ifstate *record, mbuf **chain);

} // namespace kernel
