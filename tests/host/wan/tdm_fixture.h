/*
 * Devices made through add() stay in creation order, and TearDown() deletes them from last to
 * first, so a channel goes before the controller named as its parent. config() and update() drive
 * a device through its own driver and method table, while the inherited sent() collects what
 * reached the engine peer. For replies, reply() registers a waiting request on the base port and
 * builds a zeroed message carrying its id; a test then fills fields with be32() and hands the
 * bytes to a driver.
 */
#pragma once
// Time-division devices made from add requests and torn down after each
// test, their configuration TLVs, the option messages an update sends,
// and the engines' get-info replies to a waiting request.

#include "sonet_fixture.h"

#include "netwan/if_ctlr_media.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include <memory>
#include <vector>

namespace sonet {

using namespace kernel;

struct TdmMedia : engine_fixture {
	// Held by pointer so that growing the vector never moves a request: its message points into
	// its own media array.
	std::vector<std::unique_ptr<ctlr_request>> reqs;
	std::vector<ifd *> made;
	std::vector<uint16_t> encaps;	// as made: tests may change it

	ifd *add(const char *name, uint16_t type, ifd *parent = nullptr,
	    ifd_create_fn create = if_pfe_ctlr_ifd_add)
	{
		reqs.push_back(std::make_unique<ctlr_request>());
		int error = 0;
		ifd *n = reqs.back()->add(name, type, &error,
		    parent != nullptr ? uint16_t(parent->ifd_index) : 0, create);
		EXPECT_NE(n, nullptr) << name << " " << error;
		if (n != nullptr) {
			made.push_back(n);
			encaps.push_back(n->ifd_encaps);
		}
		return n;
	}
	void TearDown() override
	{
		for (size_t i = made.size(); i-- > 0;) {
			made[i]->ifd_encaps = encaps[i];
			EXPECT_EQ(made[i]->ifd_m.ifdconfig(made[i], 3, &reqs[i]->msg), 0);
		}
		engine_fixture::TearDown();
	}
	static int config(ifd *dev, const std::vector<uint8_t> &b)
	{
		return if_pfe_ctx(dev)->pc_driver->ifdconfig_tlv(dev,
		    reinterpret_cast<const if_tlv *>(b.data()));
	}
	// The option messages an update sends, as {subtype, code}.
	std::vector<std::pair<uint16_t, uint32_t>> update(ifd *dev)
	{
		// Messages still queued from earlier steps are flushed away first, so the result holds
		// only what this update sends.
		dev->ifd_ifflags |= IFD_MEDIA_OPTS_SENT;
		(void)sent();
		EXPECT_EQ(dev->ifd_m.ifdupdate(dev, p, 2), 0);
		std::vector<std::pair<uint16_t, uint32_t>> v;
		// The code is payload bytes 4 to 7, high byte first: 0, 0, 1, 2 gives 0x102. Shorter
		// payloads are dropped.
		for (const auto &w : sent())
			if (w.payload.size() >= 8)
				v.emplace_back(w.subtype, uint32_t(w.payload[4] << 24 | w.payload[5] << 16 |
				    w.payload[6] << 8 | w.payload[7]));
		return v;
	}
};

inline std::vector<uint32_t>
codes(const std::vector<std::pair<uint16_t, uint32_t>> &v)
{
	std::vector<uint32_t> c;
	for (const auto &e : v)
		c.push_back(e.second);
	return c;
}

struct TdmReply : TdmMedia {
	pfestat_req *req = nullptr;

	std::vector<uint8_t> reply(uint16_t subtype, uint32_t len)
	{
		pfestat_init();
		EXPECT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
		EXPECT_EQ(pfestat_req_expect(req, 3, subtype, 0, 1), 0);
		std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + len, 0);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = 3;
		h->subtype = subtype;
		h->length = uint16_t(len);
		m[sizeof(ipc_msg_hdr) + 4] = uint8_t(req->id >> 8);
		m[sizeof(ipc_msg_hdr) + 5] = uint8_t(req->id);
		return m;
	}
	void TearDown() override
	{
		// Destroyed while the port it was allocated for still exists.
		if (req != nullptr)
			pfestat_req_destroy(req);
		TdmMedia::TearDown();
	}
	static void be32(std::vector<uint8_t> &m, uint32_t at, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			m[sizeof(ipc_msg_hdr) + at + i] = uint8_t(v >> (24 - 8 * i));
	}
	template <typename T>
	static T at(const uint8_t *b, uint32_t off)
	{
		T v;
		memcpy(&v, b + off, sizeof(v));
		return v;
	}
};

} // namespace sonet
