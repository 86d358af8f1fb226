// Statistics of the encryption-services devices: the reply's TLVs with
// the card's counters, the card's answers to the device and SA
// questions (matched to their question, short ones refused), the clear,
// the kinds and the device information.

#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <vector>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/families/if_pfe_es.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace kernel {
namespace {

// Each stored vector keeps its 4-byte header, so a value starts at byte 4. The map sorts by type
// and keeps the last of any duplicates, so the sequence on the wire survives only in order, which
// is appended to and must be cleared by the caller between blocks.
std::map<uint16_t, std::vector<uint8_t>>
tlvs_of(const void *buf, uint32_t len, std::vector<uint16_t> *order)
{
	auto *p = static_cast<const uint8_t *>(buf);
	std::map<uint16_t, std::vector<uint8_t>> out;
	uint32_t off = 0;
	while (off + 4 <= len) {
		uint16_t type, tlen;
		memcpy(&type, p + off, 2);
		memcpy(&tlen, p + off + 2, 2);
		// The length counts its own header. A length of 0 would leave off unchanged and loop
		// forever, so anything under 4 stops the walk, and the check after the loop then fails.
		if (tlen < 4 || off + tlen > len)
			break;
		out[type].assign(p + off, p + off + tlen);
		order->push_back(type);
		// Entries start on 4-byte boundaries: a length of 5 advances 8, a length of 12 advances
		// 12. The last entry's padding must be within len too, or off ends past it.
		off += (tlen + 3u) & ~3u;
	}
	EXPECT_EQ(off, len);
	return out;
}

// The length argument is only what the header claims. The buffer always has 64 zeroed payload
// bytes, so a message declared too short still has real memory behind it. At most 16 words fit,
// with no check here.
std::vector<uint8_t>
reply(uint16_t subtype, uint16_t length, std::vector<uint32_t> words)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + 64);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = subtype;
	h->length = length;
	h->marker = IPC_MSG_MARKER;
	for (size_t i = 0; i < words.size(); i++)
		be32_put(m.data() + sizeof(ipc_msg_hdr) + 4 * i, words[i]);
	return m;
}

class EsStat : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The static's initializer runs once per process, so the setup is not redone if the suite
		// is set up again, as when gtest repeats its tests.
		static const bool once = (malloc_init(M_PFESTAT), pfestat_init(),
		    if_pfe_es_attach(nullptr), true);
		(void)once;
	}
	ifd *dev = nullptr;
	uint8_t media[92] = {};

	void SetUp() override
	{
		const uint16_t porttype = 31;
		memcpy(media + 22, &porttype, 2);
		// A device index of its own per case: a deleted device's index
		// stays taken until the interface-state layer, absent here,
		// releases it.
		static uint32_t next_index = 77;
		ifdev_msg m = {};
		m.ifdm_index = next_index++;
		m.ifdm_media = media;
		m.ifdm_media_len = sizeof media;
		ASSERT_EQ(if_pfe_es_ifd_add(nullptr, 1, 8, "es-2/0/0", &m, &dev), 0);
		// Counters just taken: no round with the engines.
		if_pfe_es_stats_of(dev)->stat_time = ifd_pfestat_stamp();
	}
	void TearDown() override
	{
		if (dev != nullptr)	// null when the add in SetUp failed
			ASSERT_EQ(dev->ifd_m.ifdconfig(dev, 3, nullptr), 0);
	}

	// Free the result with M_PFECTX, the type it was allocated under. Once stored in a context it
	// is left there, unless a test replaces it.
	static if_pfe_qarray *queues(uint16_t n)
	{
		auto *q = static_cast<if_pfe_qarray *>(malloc(if_pfe_qarray_len(n), M_PFECTX,
		    M_WAITOK | M_ZERO));
		q->qa_n = n;
		return q;
	}
};

TEST_F(EsStat, ReplyCarriesTheCardsCountersAndTheSlotMask)
{
	if_pfe_context *c = if_pfe_ctx(dev);
	// The current and saved blocks need the same queue count for a reply to be built; the end of
	// this case breaks that on purpose.
	c->pc_cur.pc_egress = queues(2);
	c->pc_saved.pc_egress = queues(2);
	if_pfe_es_stats *s = if_pfe_es_stats_of(dev);
	s->cur = {7, 9};
	s->saved = {1, 2};
	if_stats_desc desc{};
	ASSERT_EQ(dev->ifd_m.stat(dev, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
	std::vector<uint16_t> order;
	auto a = tlvs_of(desc.a, desc.a_len, &order);
	EXPECT_EQ(order, (std::vector<uint16_t>{6, 89, 7, 90, 110, 111}));
	// Stops the case before the reads below: indexing the map with an absent type yields an empty
	// vector. The 12 bytes are the header and two 32-bit counters, at offsets 4 and 8.
	ASSERT_EQ(a[89].size(), 12u);
	uint32_t re, auth;
	memcpy(&re, a[89].data() + 4, 4);
	memcpy(&auth, a[89].data() + 8, 4);
	EXPECT_EQ(re, 7u);
	EXPECT_EQ(auth, 9u);
	memcpy(&re, a[90].data() + 4, 4);
	EXPECT_EQ(re, 1u);
	order.clear();
	auto b = tlvs_of(desc.b, desc.b_len, &order);
	EXPECT_EQ(order, std::vector<uint16_t>{5});
	// Slot 2 gives 1 << 2 = 0x0004, sent high byte first as 00 04.
	EXPECT_EQ(b[5][4], 0x00);
	EXPECT_EQ(b[5][5], 0x04) << "FPC 2's bit, network order";

	// A clear takes the card's counters as the new baseline.
	ASSERT_EQ(if_pfe_es_ifdstat(dev, RTM_CLEAR, IFSTAT_KIND_MEDIA, &desc), 0);
	EXPECT_EQ(s->saved.re_cnt, 7u);
	EXPECT_EQ(s->saved.auth_fail_cnt, 9u);

	// The old block is released before its pointer is overwritten. Saved now has 3 queues against
	// 2 in current.
	free(c->pc_saved.pc_egress, M_PFECTX);
	c->pc_saved.pc_egress = queues(3);
	EXPECT_EQ(if_pfe_es_ifdstat(dev, RTM_GET, IFSTAT_KIND_MEDIA, &desc), -1)
	    << "the blocks disagree on their queues";
	EXPECT_EQ(dev->ifd_m.stat(dev, RTM_GET, nullptr, IFSTAT_KIND_KERNEL, &desc), -1);
	EXPECT_EQ(dev->ifd_m.stat(dev, RTM_GET, nullptr, 4, &desc), -1);
}

TEST_F(EsStat, DeviceInfoAnswersAreMatchedToTheirQuestion)
{
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 68, nullptr, dev), 0);
	ASSERT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_ES_GET_INFO, 0, 0b1), 0);
	if_pfe_es_stats *s = if_pfe_es_stats_of(dev);
	s->cur = {};
	// The request id travels in the upper half of the fourth word: id 5 becomes 0x00050000.
	const uint32_t id_word = uint32_t(req->id) << 16;
	// The rows share one outstanding request and one set of counters. The three that must change
	// nothing come first, so re stays 0 until the real answer sets it to 5. Four words make 16
	// bytes, hence 15 is short.
	struct row {
		const char *what;
		uint16_t subtype, length;
		uint32_t id_word;
		int result;
		uint32_t re;
	} rows[] = {
	    {"short", IF_MSG_ES_GET_INFO, 15, id_word, EINVAL, 0},
	    {"of no question", IF_MSG_ES_GET_INFO, 16, uint32_t(req->id + 1) << 16, 0, 0},
	    {"unknown subtype", 50, 16, id_word, -1, 0},
	    {"the answer", IF_MSG_ES_GET_INFO, 16, id_word, 0, 5},
	};
	for (const row &r : rows) {
		std::vector<uint8_t> m = reply(r.subtype, r.length, {0, 5, 6, r.id_word});
		EXPECT_EQ(if_pfe_es_ifdstat_ipc(dev, m.data(), 0), r.result) << r.what;
		EXPECT_EQ(s->cur.re_cnt, r.re) << r.what;
	}
	EXPECT_EQ(s->cur.auth_fail_cnt, 6u);
	ifd_pfestat_req_free(req);
}

TEST_F(EsStat, SaInfoAnswersNeedTheirUnitAndLength)
{
	ifl l{};
	ASSERT_EQ(ifl_attach(dev, &l, 0), 0);
	// One byte under the 28 that the next message declares, which gets past the length check.
	std::vector<uint8_t> m = reply(IF_MSG_ES_GET_SA_INFO, 27, {});
	EXPECT_EQ(if_pfe_es_iflstat_ipc(dev, &l, m.data(), 0), EINVAL) << "short";
	m = reply(IF_MSG_ES_GET_SA_INFO, 28, {});
	EXPECT_EQ(if_pfe_es_iflstat_ipc(dev, nullptr, m.data(), 0), EINVAL) << "no unit";
	// The message's words are all zero and this case has no request outstanding, so the answer is
	// dropped without an error.
	EXPECT_EQ(if_pfe_es_iflstat_ipc(dev, &l, m.data(), 0), 0) << "of no question";
	m = reply(IF_MSG_ES_GET_INFO, 28, {});
	EXPECT_EQ(if_pfe_es_iflstat_ipc(dev, &l, m.data(), 0), 0) << "not for units";
	EXPECT_EQ(if_pfe_es_iflstat_ipc(dev, &l, nullptr, 0), EINVAL);
	// The unit lives on this stack frame, so it has to leave the device before the case returns
	// and TearDown removes the device.
	ifl_detach(&l);
}

TEST_F(EsStat, DeviceInformationAndMethods)
{
	EXPECT_EQ(dev->ifd_m.devinfo, if_pfe_es_devinfo);
	// Without a buffer the call returns the size needed; with one it fills it and returns 1.
	ASSERT_EQ(if_pfe_es_devinfo(dev, nullptr), 44);
	if_pfe_ctx(dev)->pc_opts.po_trace = 0x3;
	uint8_t buf[48];
	// The fill pattern shows an overrun: 44 bytes are written, so byte 44 must still read 0xee.
	memset(buf, 0xee, sizeof buf);
	EXPECT_EQ(if_pfe_es_devinfo(dev, buf), 1);
	uint16_t type, len;
	uint32_t trace;
	memcpy(&type, buf, 2);
	memcpy(&len, buf + 2, 2);
	memcpy(&trace, buf + 4 + offsetof(if_pfe_ifd_opts, po_trace), 4);
	EXPECT_EQ(type, 4);
	EXPECT_EQ(len, 44);
	EXPECT_EQ(trace, 0x3u);
	EXPECT_EQ(buf[44], 0xee);
	if_pfe_ctx(dev)->pc_opts.po_trace = 0;
	EXPECT_EQ(dev->ifd_m.pfe_iflconfig, if_pfe_es_iflconfig);
	// The card is reached through the engine: the device sends by TTP.
	EXPECT_EQ(dev->ifd_m.output, if_pfe_ttp_output);
	EXPECT_EQ(dev->ifd_m.ifdupdate, if_pfe_es_ifdupdate);
	// An unsupported command is refused even with a null unit.
	EXPECT_EQ(if_pfe_es_iflconfig(nullptr, 9, nullptr), EOPNOTSUPP);
	EXPECT_EQ(if_pfe_es_get_info(nullptr, nullptr), EINVAL);
}

} // namespace
} // namespace kernel
