// The optics and link information of Ethernet and SONET statistics
// replies, copied word by word into the media module's record (the reply
// was converted to host order before).

#include "netpfe/stats/if_pfe_stat.h"

#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint32_t
word(const uint8_t *p, uint32_t at)
{
	uint32_t v;
	memcpy(&v, p + at, 4);
	return v;
}

constexpr uint32_t LANE_COUNT_AT = 124, LANE_AT = 132;

} // namespace

void
if_pfe_optics_ntoh(const uint8_t *src, uint8_t *dst)
{
	memcpy(dst, src, IF_PFE_OPTICS_REPLY_LEN);
	auto word = [&](uint32_t at) {
		uint32_t v = be32_get(src + at);
		memcpy(dst + at, &v, 4);
	};
	for (uint32_t at = 0; at <= 128; at += 4)
		word(at);
	// The count is the engine's: no more lanes than the block holds.
	uint32_t lanes = be32_get(src + LANE_COUNT_AT);
	if (lanes > IF_PFE_OPTICS_LANES)
		lanes = IF_PFE_OPTICS_LANES;
	for (uint32_t at = LANE_AT; at < LANE_AT + lanes * sizeof(if_pfe_optics_lane); at += 4)
		word(at);
	word(212);
	word(216);
}

void
if_pfe_optics_lane_info_ipc(const uint8_t *src, if_pfe_optics_lane *dst)
{
	memcpy(dst->ol_w, src, sizeof(dst->ol_w));
}

int
if_pfe_optics_link_info_ipc(const uint8_t *reply, if_pfe_optics_info *info)
{
	if (reply == nullptr || info == nullptr) {
		kern_log(LOG_ERR, "%s: bad parameters dst(0x%x), src(0x%x)\n",
		    "if_pfe_optics_link_info_ipc", unsigned(uintptr_t(info)),
		    unsigned(uintptr_t(reply)));
		return EINVAL;
	}
	info->oi_w0 = uint16_t(word(reply, 0));
	info->oi_w120 = uint16_t(word(reply, 120));
	static constexpr uint8_t head[] = {212, 216, 4, 8, 12, 20, 16};
	for (uint32_t i = 0; i < 7; i++)
		info->oi_head[i] = word(reply, head[i]);
	for (uint32_t i = 0; i < 12; i++)
		info->oi_w24[i] = word(reply, 24 + 4 * i);
	for (uint32_t i = 0; i < 4; i++) {
		info->oi_w88[i] = word(reply, 88 + 4 * i);
		info->oi_w72[i] = word(reply, 72 + 4 * i);
		info->oi_w104[i] = word(reply, 104 + 4 * i);
	}
	info->oi_lanes = word(reply, LANE_COUNT_AT);
	// The count is the engine's: never more lanes than the record holds.
	uint32_t n = info->oi_lanes < IF_PFE_OPTICS_LANES ? info->oi_lanes : IF_PFE_OPTICS_LANES;
	for (uint32_t i = 0; i < n; i++)
		if_pfe_optics_lane_info_ipc(reply + LANE_AT + sizeof(if_pfe_optics_lane) * i,
		    &info->oi_lane[i]);
	return 0;
}

} // namespace kernel
