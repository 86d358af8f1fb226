// Device and logical-interface configuration requests over the generated
// codecs; the option block travels as the header's generic info item.

#include "rtsc_ifdev.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "netrtsock/rtsock_if.h"

using namespace kernel;

namespace {

// Turns a caller's configuration record into a device or unit message and encodes it in IDR form.
// The messages borrow the caller's names, records and option block by pointer, so these must stay
// unchanged until the request call returns. An option block is built beforehand by appending TLVs,
// each append returning the new length that the next one takes as its start. That length finally
// goes into the configuration record along with the block.
constexpr uint32_t IF_REQ_POINTCHANGE_BIT = 0x10;

// What the kernel's handlers check the header against, and where they
// read the fields these requests fill.
constexpr uint8_t IFD_TYPE = 5, IFD_VERSION = 93;
constexpr uint8_t IFL_TYPE = 6, IFL_VERSION = 95;
static_assert(IFD_TYPE == RTS_IFD_TYPE && IFD_VERSION == RTS_IFD_VERSION);
static_assert(IFL_TYPE == RTS_IFL_TYPE && IFL_VERSION == RTS_IFL_VERSION);
// A changed message layout stops the build here instead of moving fields away from where the
// handlers read them.
static_assert(offsetof(ifdev_msg, ifdm_state) == 40 && offsetof(ifdev_msg, ifdm_name) == 88);
static_assert(offsetof(ifl_msg, iflm_unit) == 36 && offsetof(ifl_msg, iflm_flags) == 48 &&
    offsetof(ifl_msg, iflm_name) == 88);

// Points the header at the block through *info; the info-format byte the
// message must carry with it (0 without a block).
uint8_t
attach_block(rts_hdr *h, const rtsc_ifcfg *c, rts_msg_info *info, rts_msg_info **list)
{
	if (c->tlv == nullptr || c->tlv_len == 0)
		return 0;
	__builtin_memset(info, 0, sizeof *info);
	info->rmi_kind = 255;
	info->rmi_u.rmi_generic.itg_data = static_cast<uint8_t *>(const_cast<void *>(c->tlv));
	info->rmi_u.rmi_generic.itg_len = c->tlv_len;
	list[0] = info;
	h->rtm_info = list;
	h->rtm_ninfo = 1;
	return 1;
}

// The name with its NUL, as the handlers take it; false for a missing,
// empty or too long name.
bool
name_bytes(const char *name, uint8_t **p, uint32_t *len)
{
	if (name == nullptr || name[0] == 0)
		return false;
	uint32_t n = uint32_t(__builtin_strlen(name)) + 1;
	// The limit includes the NUL, so the longest accepted name has RTS_IF_NAMEMAX - 1 characters.
	if (n > RTS_IF_NAMEMAX)
		return false;
	*p = reinterpret_cast<uint8_t *>(const_cast<char *>(name));
	*len = n;
	return true;
}

// Reserves one TLV at offset used: a 16-bit type, a 16-bit length and a zeroed value, which the
// caller fills through *value. On -1 the block and *value are untouched.
int
put_tlv(void *block, int used, int size, unsigned int type, uint32_t value_len,
    uint8_t **value)
{
	// The stored length counts the header but not the padding: 6 value bytes give total 10 and
	// padded 12, so a block of 8 bytes grows to 20.
	uint32_t total = 4 + value_len, padded = (total + 3) & ~3u;
	// A negative used is the -1 of an earlier append, so a chain of appends can be checked once,
	// at its end.
	if (used < 0 || total > 0xffff || uint32_t(size - used) < padded)
		return -1;
	uint8_t *p = static_cast<uint8_t *>(block) + used;
	uint16_t t = uint16_t(type), l = uint16_t(total);
	__builtin_memcpy(p, &t, 2);
	__builtin_memcpy(p + 2, &l, 2);
	// Clears the padding too, as the callers write only the value bytes.
	__builtin_memset(p + 4, 0, padded - 4);
	*value = p + 4;
	return used + int(padded);
}

} // namespace

extern "C" int
rtsc_ifd_request(int op, unsigned int seq, const struct rtsc_ifcfg *c, void *buf, int len)
{
	ifdev_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	if (c == nullptr || !name_bytes(c->name, &msg.ifdm_name, &msg.ifdm_name_len))
		return -1;
	rtsc_header(&msg.ifdm_hdr, RTSC_IDR, IFD_TYPE, IFD_VERSION, op, seq, sizeof msg);
	msg.ifdm_index = c->devindex;
	msg.ifdm_ctlr_index = c->ctlr_index;
	msg.ifdm_state = c->flags;
	msg.ifdm_media = static_cast<uint8_t *>(const_cast<void *>(c->media));
	// A null pointer forces the length to zero, whatever length the caller left in the record.
	msg.ifdm_media_len = c->media != nullptr ? c->media_len : 0;
	msg.ifdm_lladdr = static_cast<uint8_t *>(const_cast<void *>(c->lladdr));
	msg.ifdm_lladdr_len = c->lladdr != nullptr ? c->lladdr_len : 0;
	if (c->pointchange) {
		msg.ifdm_change_flags = IF_REQ_POINTCHANGE_BIT;
		msg.ifdm_pointchange_fields = c->pc_items;
		msg.ifdm_pointchange_flags = c->pc_flags;
	}
	// The header points at these two locals, so they must live until rtsc_encode has run.
	rts_msg_info info, *list[1];
	msg.ifdm_info_format = rtsc_attach_block(&msg.ifdm_hdr, c->tlv, c->tlv_len, &info, list);
	rts_msg env = {IFD_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.ifdm_hdr, buf, len);
}

// Works like the device request, but names a unit by number and can carry link parameters in place
// of media.
extern "C" int
rtsc_ifl_request(int op, unsigned int seq, const struct rtsc_ifcfg *c, void *buf, int len)
{
	ifl_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	if (c == nullptr || !name_bytes(c->name, &msg.iflm_name, &msg.iflm_name_len))
		return -1;
	rtsc_header(&msg.iflm_hdr, RTSC_IDR, IFL_TYPE, IFL_VERSION, op, seq, sizeof msg);
	msg.iflm_unit = c->unit;
	msg.iflm_index.iflx_index = c->index;
	msg.iflm_ifd_index = c->devindex;
	msg.iflm_flags = c->flags;
	msg.iflm_lladdr = static_cast<uint8_t *>(const_cast<void *>(c->lladdr));
	msg.iflm_lladdr_len = c->lladdr != nullptr ? c->lladdr_len : 0;
	msg.iflm_link_params = static_cast<uint8_t *>(const_cast<void *>(c->link_params));
	msg.iflm_link_params_len = c->link_params != nullptr ? c->link_params_len : 0;
	if (c->pointchange) {
		msg.iflm_change_flags = IF_REQ_POINTCHANGE_BIT;
		// The unit message carries the changed items and their flags in its two spare fields.
		msg.iflm_spare1 = c->pc_items;
		msg.iflm_spare2 = c->pc_flags;
	}
	rts_msg_info info, *list[1];
	msg.iflm_info_format = rtsc_attach_block(&msg.iflm_hdr, c->tlv, c->tlv_len, &info, list);
	rts_msg env = {IFL_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.iflm_hdr, buf, len);
}

extern "C" int
rtsc_tlv_pairs(void *block, int used, int size, unsigned int type, const unsigned short *pairs,
    unsigned int count)
{
	// Keeps 4 * count from wrapping. A count of 0x3fff still passes here, but put_tlv refuses it,
	// as 65532 value bytes and the 4-byte header exceed 0xffff.
	if (count > 0x3fff)
		return -1;
	uint8_t *v;
	int n = put_tlv(block, used, size, type, 4 * count, &v);
	if (n >= 0)
		__builtin_memcpy(v, pairs, 4 * count);
	return n;
}

extern "C" int
rtsc_tlv_raw(void *block, int used, int size, unsigned int type, const void *value,
    unsigned int value_len)
{
	// 0xfffb value bytes and the header make exactly 0xffff, the largest length the 16-bit field
	// holds.
	if (value_len > 0xfffb)
		return -1;
	uint8_t *v;
	int n = put_tlv(block, used, size, type, value_len, &v);
	// With no value bytes, value may be null.
	if (n >= 0 && value_len != 0)
		__builtin_memcpy(v, value, value_len);
	return n;
}

extern "C" void
rtsc_ether_lladdr(unsigned char rec[RTSC_ETHER_LLADDR_LEN], const unsigned char mac[6])
{
	__builtin_memset(rec, 0, RTSC_ETHER_LLADDR_LEN);
	// The first 18 is the record's length, 12 bytes before the MAC and its 6; the second is the
	// family.
	rec[0] = RTSC_ETHER_LLADDR_LEN;
	rec[1] = 18;
	rec[8] = 6;
	rec[10] = 6;
	__builtin_memcpy(rec + 12, mac, 6);
}
