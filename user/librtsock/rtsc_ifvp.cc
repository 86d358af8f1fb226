// Virtual-path requests and replies over the generated codecs.

#include "rtsc_ifvp.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/ifvp_idl.h"

using namespace kernel;

namespace {

constexpr uint8_t IFVP_TYPE = 46, IFVP_VERSION = 89;

// The block's four counters, by offset.
void
take(const ifvcstats &s, unsigned long long out[4])
{
	out[0] = s.vcs_in_bytes;
	out[1] = s.vcs_out_bytes;
	out[2] = s.vcs_in_packets;
	out[3] = s.vcs_out_packets;
}

} // namespace

extern "C" int
rtsc_ifvp_request(int op, unsigned int seq, const struct rtsc_ifvp *v, void *buf, int len)
{
	ifvp_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.ifvpm_hdr, RTSC_IDR, IFVP_TYPE, IFVP_VERSION, op, seq, sizeof msg);
	uint32_t n = 0;
	while (n < sizeof v->dev && v->dev[n] != 0)
		n++;
	if (n == 0 || n == sizeof v->dev)
		return -1;
	// The name goes with its terminating zero.
	msg.ifvpm_ifd_name = reinterpret_cast<uint8_t *>(const_cast<char *>(v->dev));
	msg.ifvpm_ifd_name_len = n + 1;
	msg.ifvpm_vpi = v->vpi;
	msg.ifvpm_flags = v->flags;
	msg.ifvpm_stats_mode = v->stats_mode;
	rts_msg env = {IFVP_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.ifvpm_hdr, buf, len);
}

extern "C" int
rtsc_ifvp_decode(const void *buf, int len, struct rtsc_ifvp *out, unsigned int *seq)
{
	__builtin_memset(out, 0, sizeof *out);
	rts_msg env = {};
	if (len < 24 || rtsc_decode_env(buf, len, &env) != 0 || env.rmsg_type != IFVP_TYPE)
		return -1;
	const auto *m = static_cast<const ifvp_msg *>(env.rmsg_body);
	*seq = m->ifvpm_hdr.rtm_seq;
	uint32_t n = m->ifvpm_ifd_name_len;
	if (n > sizeof out->dev - 1)
		n = sizeof out->dev - 1;
	if (m->ifvpm_ifd_name != nullptr)
		__builtin_memcpy(out->dev, m->ifvpm_ifd_name, n);
	out->dev[n] = 0;
	out->vpi = m->ifvpm_vpi;
	out->flags = m->ifvpm_flags;
	out->stats_mode = m->ifvpm_stats_mode;
	out->has_stats = m->ifvpm_stats_len != 0;
	out->has_cleared = m->ifvpm_cleared_stats_len != 0;
	if (out->has_stats)
		take(m->ifvpm_stats, out->stats);
	if (out->has_cleared)
		take(m->ifvpm_cleared_stats, out->cleared);
	return 0;
}
