#pragma once
// A two-port Yukon-2 context on the register and DMA model, its rings
// loaded and its receive rings filled, and the frames it hands up.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/yukon/if_ykvar.h"
#include "../ether/nic_frames.h"
#include "fake_yukon.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/mbuf.h"

namespace yktest {

struct Handed {
	int port;
	std::vector<uint8_t> bytes;
};
inline std::vector<Handed> handed_up;

inline void
capture(kernel::yk_context *, int port, kernel::mbuf *m)
{
	handed_up.push_back({port, nictest::chain_bytes(m)});
	kernel::m_freem(m);
}

using nictest::frame;

inline const uint8_t station[6] = {0x00, 0x00, 0x5a, 0x11, 0x22, 0x33};

// The kernel, packet buffers and console a Yukon case stands on, and no
// frames handed up yet.
inline void
yk_case_boot()
{
	kernel::host_kernel_init();
	kernel::host_mbuf_boot();
	static const bool console_up = (kernel::cninit(), true);
	(void)console_up;
	handed_up.clear();
}

class YkTest : public ::testing::Test {
protected:
	FakeYukon fake;
	kernel::yk_context c{};

	void SetUp() override
	{
		yk_case_boot();
		c.csr_model = &fake;
		c.nports = 2;
		c.dual = true;
		c.rx_ctrl = 0x01;
		c.input = capture;
		ASSERT_EQ(kernel::AllocDmaTags(&c), 0);
		ASSERT_EQ(kernel::BoardInitMem(&c), 0);
		kernel::PortStartStatus(&c);
		for (int p = 0; p < 2; p++) {
			kernel::PortInitBmu(&c, p);
			c.operational[p] = true;
			c.xmit[p] = kernel::XmitFrame;
			kernel::FillRxLeTable(&c, p);
		}
	}
	void TearDown() override
	{
		kernel::BoardFreeMem(&c);
		kernel::FreeDmaTags(&c);
	}

	// The controller raised its interrupt: the driver's routine runs.
	void interrupt() { kernel::Yk2IntServiceRoutine(&c); fake.int_src = 0; }

	int working(const kernel::yk_ring &r)
	{
		int n = 0;
		for (kernel::yk_rec *p = r.working.head; p != nullptr; p = p->next)
			n++;
		return n;
	}

	// A packet of the given mbuf lengths, its bytes numbered from seed.
	kernel::mbuf *packet(std::initializer_list<int> lens, uint8_t seed = 7)
	{
		kernel::mbuf *head = nullptr, **tail = &head;
		int total = 0;
		uint8_t v = seed;
		for (int len : lens) {
			kernel::mbuf *m = kernel::m_getcl(kernel::M_DONTWAIT, kernel::MT_DATA,
			    head == nullptr ? kernel::M_PKTHDR : 0);
			EXPECT_NE(m, nullptr);
			m->len = len;
			for (int i = 0; i < len; i++)
				kernel::mtod<uint8_t *>(m)[i] = v++;
			total += len;
			*tail = m;
			tail = &m->next;
		}
		head->M_dat.mh.hdr.len = total;
		return head;
	}
};

} // namespace yktest
