// Family and address requests over the generated codecs: the fields each
// handler reads, every other field zero. Devices and units are asked for
// through rtsc_ifdev.h.

#include "rtsc_ifaddr.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "netrtsock/rtsock_if.h"

using namespace kernel;

namespace {

// What the kernel's handlers check the header against.
constexpr uint8_t IFF_TYPE = 7, IFF_VERSION = 90;
constexpr uint8_t IFA_TYPE = 8, IFA_VERSION = 90;
// Bit 0 of a family change's options makes it a point change.
constexpr uint32_t IFF_CHANGE_POINT = 0x1;
static_assert(IFF_TYPE == RTS_IFF_TYPE && IFF_VERSION == RTS_IFF_VERSION);
static_assert(IFA_TYPE == RTS_IFA_TYPE && IFA_VERSION == RTS_IFA_VERSION);
// The message fields these requests fill, where the handlers read them.
static_assert(offsetof(iff_msg, iffm_subunit) == 36 && offsetof(iff_msg, iffm_flags) == 48 &&
    offsetof(iff_msg, iffm_mtu) == 56 && offsetof(iff_msg, iffm_rtb_index) == 70 &&
    offsetof(iff_msg, iffm_af) == 72 && offsetof(iff_msg, iffm_ifd_name) == 76);
static_assert(offsetof(ifa_msg, ifam_unit) == 36 && offsetof(ifa_msg, ifam_plen) == 44 &&
    offsetof(ifa_msg, ifam_family) == 52 && offsetof(ifa_msg, ifam_flags) == 54 &&
    offsetof(ifa_msg, ifam_devname) == 60 && offsetof(ifa_msg, ifam_dest) == 68 &&
    offsetof(ifa_msg, ifam_local) == 80 && offsetof(ifa_msg, ifam_lladdr) == 104);

// The name with its NUL, as the handlers take it.
bool
name(const rtsc_ifreq *r, uint8_t **p, uint32_t *len)
{
	if (r == nullptr || r->devname == nullptr || r->devname[0] == 0)
		return false;
	uint32_t n = uint32_t(__builtin_strlen(r->devname)) + 1;
	if (n > RTS_IF_NAMEMAX)
		return false;
	*p = reinterpret_cast<uint8_t *>(const_cast<char *>(r->devname));
	*len = n;
	return true;
}

void
prefix_of(prefix *p, uint16_t plen, uint8_t *addr)
{
	p->pfx_plen = plen;
	p->pfx_addr = addr;
	p->pfx_addrlen = 4 * ((plen + 31u) / 32);
}

// An IPv6 address: our address as a /128, the subnet of plen bits.
int
inet6_request(int op, unsigned int seq, const rtsc_ifreq *r, void *buf, int len)
{
	ifa_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	if (!name(r, &msg.ifam_devname, &msg.ifam_devname_len) || r->plen > 128)
		return -1;
	rtsc_header(&msg.ifam_hdr, RTSC_IDR, IFA_TYPE, IFA_VERSION, op, seq, sizeof msg);
	msg.ifam_unit = uint16_t(r->unit);
	msg.ifam_family = r->af;
	msg.ifam_flags = r->addr_flags;
	uint8_t local[16], net[16];
	__builtin_memcpy(local, r->local6, 16);
	prefix_of(&msg.ifam_local, 128, local);
	if (op != RTSC_IF_DELETE) {
		msg.ifam_plen = r->plen;
		__builtin_memset(net, 0, sizeof net);
		for (unsigned i = 0; i < 16; i++) {
			unsigned bits = r->plen > 8 * i ? r->plen - 8 * i : 0;
			net[i] = uint8_t(local[i] & (bits >= 8 ? 0xff : 0xff << (8 - bits)));
		}
		prefix_of(&msg.ifam_dest, r->plen, r->plen == 128 ? local : net);
	}
	rts_msg env = {IFA_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.ifam_hdr, buf, len);
}

// An ISO address (a NET or other NSAP prefix): its bytes as one prefix,
// no destination.
int
iso_request(int op, unsigned int seq, const rtsc_ifreq *r, void *buf, int len)
{
	ifa_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	if (!name(r, &msg.ifam_devname, &msg.ifam_devname_len) || r->plen > 160 || r->plen % 8)
		return -1;
	rtsc_header(&msg.ifam_hdr, RTSC_IDR, IFA_TYPE, IFA_VERSION, op, seq, sizeof msg);
	msg.ifam_unit = uint16_t(r->unit);
	msg.ifam_family = r->af;
	msg.ifam_flags = r->addr_flags;
	uint8_t local[20];
	__builtin_memset(local, 0, sizeof local);
	__builtin_memcpy(local, r->local_iso, r->plen / 8u);
	prefix_of(&msg.ifam_local, r->plen, local);
	if (op != RTSC_IF_DELETE)
		msg.ifam_plen = r->plen;
	rts_msg env = {IFA_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.ifam_hdr, buf, len);
}

} // namespace

extern "C" int
rtsc_iff_request(int op, unsigned int seq, const rtsc_ifreq *r, void *buf, int len)
{
	iff_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	if (!name(r, &msg.iffm_ifd_name, &msg.iffm_ifd_name_len))
		return -1;
	rtsc_header(&msg.iffm_hdr, RTSC_IDR, IFF_TYPE, IFF_VERSION, op, seq, sizeof msg);
	msg.iffm_subunit = r->unit;
	msg.iffm_flags = uint64_t(r->fam_flags_hi) << 32 | r->fam_flags_lo;
	msg.iffm_mtu = r->mtu;
	msg.iffm_rtb_index = r->table;
	msg.iffm_af = r->af;
	msg.iffm_sockaddr = static_cast<uint8_t *>(const_cast<void *>(r->sockaddr));
	msg.iffm_sockaddr_len = r->sockaddr != nullptr ? r->sockaddr_len : 0;
	if (r->pointchange) {
		msg.iffm_change_options = IFF_CHANGE_POINT;
		msg.iffm_pc_fields = r->pc_fields;
	}
	rts_msg_info info, *list[1];
	msg.iffm_info_format = rtsc_attach_block(&msg.iffm_hdr, r->tlv, r->tlv_len, &info, list);
	msg.iffm_info_len = msg.iffm_info_format != 0 ? r->tlv_len : 0;
	rts_msg env = {IFF_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.iffm_hdr, buf, len);
}

extern "C" int
rtsc_ifa_request(int op, unsigned int seq, const rtsc_ifreq *r, void *buf, int len)
{
	ifa_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	if (r != nullptr && r->af == 28)
		return inet6_request(op, seq, r, buf, len);
	if (r != nullptr && r->af == 7)
		return iso_request(op, seq, r, buf, len);
	if (!name(r, &msg.ifam_devname, &msg.ifam_devname_len) || r->plen > 32)
		return -1;
	rtsc_header(&msg.ifam_hdr, RTSC_IDR, IFA_TYPE, IFA_VERSION, op, seq, sizeof msg);
	msg.ifam_unit = uint16_t(r->unit);
	msg.ifam_family = r->af;
	msg.ifam_flags = r->addr_flags;
	uint8_t local[4], net[4];
	__builtin_memcpy(local, r->local, 4);
	prefix_of(&msg.ifam_local, 32, local);
	if (op != RTSC_IF_DELETE)
		msg.ifam_plen = r->plen;
	// The family finds an address by its local address and subnet, a
	// delete too.
	uint32_t v = uint32_t(local[0]) << 24 | uint32_t(local[1]) << 16 | uint32_t(local[2]) << 8 |
	    local[3];
	uint32_t mask = r->plen == 0 ? 0 : ~0u << (32 - r->plen);
	v &= mask;
	for (int i = 0; i < 4; i++)
		net[i] = uint8_t(v >> (24 - 8 * i));
	// A /32 address names itself as its destination.
	prefix_of(&msg.ifam_dest, r->plen, r->plen == 32 ? local : net);
	rts_msg env = {IFA_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.ifam_hdr, buf, len);
}
