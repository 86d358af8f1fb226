#pragma once
// A link-services PIC's bundle unit 1 (device index 42) with an engine
// interested in its ifstate record: requests queued on it wait until the
// engine is offered them and the record settles; what the engine got is
// kept as IFD-ioctl payloads.

#include <gtest/gtest.h>

#include <vector>

#include "../ether/ge_peer_fixture.h"
#include "ls_pic_kind.h"
#include "ls_world.h"
#include "machine/host_mbuf.h"
#include "netwan/ls/ls_ioctl_req.h"

namespace lstest {

using bytes = std::vector<uint8_t>;

struct ls_peer_world : ::testing::Test {
	ls_pic pic{"lsq-2/1/0", 2, 1, 64, LS_TEST_PICTYPE};
	pfe_peer *p = nullptr;
	gepeer::unit_journal j;
	ifl *l = nullptr;

	void SetUp() override
	{
		host_mbuf_boot();
		gepeer::port_journal::init_registry();
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		pic.dev.ifd_index = 42;
		l = pic.bundle(1);
		ASSERT_NE(l, nullptr);
		j.attach(l, p);
		gepeer::wires.clear();
	}
	void TearDown() override
	{
		if (l != nullptr)
			j.detach(l);
		if (p != nullptr)
			pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
	}
	// The IFD-ioctl payloads the engine got since the last look.
	std::vector<bytes> got()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<bytes> out;
		for (const gepeer::wire &w : gepeer::wires)
			if (w.type == kernel::IPC_MSG_TYPE_IFM && w.subtype == kernel::IF_PFE_IFD_IOCTL)
				out.push_back(w.payload);
		gepeer::wires.clear();
		return out;
	}
	// Every engine took what the record holds: the requests are released.
	void settle()
	{
		j.rec.ifs.rts_ifs_ops.chg = 0;
		rts_ifstate_substruct_release(&j.rec.ifs, 0);
		j.rec.ifs.rts_ifs_ops.chg = 1ull << j.client.id;
	}
	size_t pending()
	{
		size_t n = 0;
		rts_ifstate_substruct_list *q = rts_ifstate_substructs(&j.rec.ifs);
		for (rts_ifstate_substruct *s = q->tqh_first; s != nullptr; s = q->next(s))
			n += s->subtype == ML_SUBS_IOCTL;
		return n;
	}
};

} // namespace lstest
