// The current MFR magic number behind a link-services device's
// information: only for the routing-engine peer that replicates it, as
// two objects (the number and its table index).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ls_world.h"
#include "wan_dev_rq.h"
#include "net/if_gen.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netwan/fr/mfr_magic.h"
#include "netwan/ls/ls_ifd.h"

namespace {

using namespace kernel;

uint32_t
re_pid()
{
	return 77;
}

uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

TEST(MfrMagicInfo, OnlyTheRoutingEnginesPeerGetsTheNumber)
{
	wantest::dev_rq rq("ls-5/0/0", LS_PT_LS, 39);
	ifd *d = nullptr;
	ASSERT_EQ(rq.add(&d), 0);
	ASSERT_NE(d, nullptr);
	// Another caller: the device's records only.
	EXPECT_EQ(mfr_bl_get_mn_info(nullptr, 0), 0u);
	EXPECT_EQ(d->ifd_m.devinfo(d, nullptr), ML_DEVINFO_LEN);

	// A routing-engine peer delivering through this process.
	static pfe_peer re;
	memset(&re, 0, sizeof re);
	re.pfe_class = PFE_PEER_CLASS_RE;
	re.pfe_deliver_pid = 77;
	pfe_peer *const was = pfe_listeners[0];
	pfe_listeners[0] = &re;
	const auto saved = pfe_proxy_hooks.cur_pid;
	pfe_proxy_hooks.cur_pid = re_pid;
	mfr_bl_mn_reset();
	const uint32_t magic = mfr_bl_gen_new_mn();
	const int len = d->ifd_m.devinfo(d, nullptr);
	EXPECT_EQ(len, ML_DEVINFO_LEN + 4 + 2 * 12);
	std::vector<uint8_t> b(size_t(len) + 4, 0xee);
	EXPECT_EQ(d->ifd_m.devinfo(d, b.data()), 1);
	EXPECT_EQ(b[size_t(len)], 0xee) << "written past its size";
	const uint8_t *o = b.data() + ML_DEVINFO_LEN;
	uint16_t type, tlen;
	memcpy(&type, o, 2);
	memcpy(&tlen, o + 2, 2);
	EXPECT_EQ(type, 104);
	EXPECT_EQ(tlen, 28);
	EXPECT_EQ(get32(o + 4), 8u);
	EXPECT_EQ(get32(o + 8), MFR_MN_OBJ_MAGIC);
	EXPECT_EQ(get32(o + 12), magic);
	EXPECT_EQ(get32(o + 16), 8u);
	EXPECT_EQ(get32(o + 20), MFR_MN_OBJ_INDEX);
	EXPECT_EQ(get32(o + 24), mn_last_idx);
	EXPECT_EQ(mn_last_idx, magic & 0xfff) << "the number's ring index";

	pfe_proxy_hooks.cur_pid = saved;
	pfe_listeners[0] = was;
	EXPECT_EQ(d->ifd_m.devinfo(d, nullptr), ML_DEVINFO_LEN);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
}

} // namespace
