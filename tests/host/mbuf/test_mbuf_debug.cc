// Free debugging: parking, the bound, switching off, the trace depth limit
// and double-free detection.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "mbuf_fixture.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"

using namespace kernel;

namespace {

// Drives free debugging through its sysctls and reads the list of parked mbufs in m_mbuf_debug.
// set_dbg writes one setting and returns the error number, 0 for success. SetUp sets a wide bound
// and switches parking on; TearDown switches it off, which empties the list, and must do so before
// the base fixture's TearDown, as parked mbufs are not yet back in their zone.
int
set_dbg(const char *name, u_int value)
{
	std::string full = std::string("kern.ipc.mbufdbg.") + name;
	return kernel_sysctlbyname(nullptr, full.c_str(), nullptr, nullptr, &value,
	    sizeof(value), nullptr, 0);
}

struct MbufDebug : MbufTest {
	void SetUp() override
	{
		MbufTest::SetUp();
		// The fixture object is new for each test, so a static remembers that the sysctls are
		// registered.
		static bool registered;
		if (!registered)
			sysctl_register_all(nullptr);
		registered = true;
		// Set anew each time, since one test leaves the bound at 2.
		ASSERT_EQ(set_dbg("max_pending", 2000), 0);
		ASSERT_EQ(set_dbg("pend_free", 1), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(set_dbg("pend_free", 0), 0);
		EXPECT_EQ(m_mbuf_debug.num_pending, 0u);
		MbufTest::TearDown();
	}
};

TEST_F(MbufDebug, ReleasedMbufsAreParkedAndStamped)
{
	mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
	// Saved now, because m_free overwrites the pointer with the marker.
	caddr_t data = m->data;
	EXPECT_EQ(m_free(m), nullptr);
	EXPECT_EQ(m_mbuf_debug.num_pending, 1u);
	EXPECT_EQ(m_mbuf_debug.head, m);
	EXPECT_EQ(m->type, MT_FREED);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(m->data), 0xdeadu);
	// The stamp in the last 12 bytes: former type, depth, data, trace.
	auto *end = reinterpret_cast<char *>(m) + MSIZE;
	uint16_t type, depth;
	memcpy(&type, end - 12, 2);
	memcpy(&depth, end - 10, 2);
	EXPECT_EQ(type, MT_CONTROL);
	EXPECT_EQ(depth, 12);
	caddr_t stamped;
	memcpy(&stamped, end - 8, 4);
	EXPECT_EQ(stamped, data);
}

TEST_F(MbufDebug, SecondReleaseOfAParkedMbufPanics)
{
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	m_free(m);
	try {
		// The first release marked the parked mbuf MT_FREED, and its memory is still readable, so
		// the second one is noticed.
		m_free(m);
		ADD_FAILURE() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "freeing free mbuf");
	}
	host_reset_panic();
	mtx_unlock(&mbuf_debug_lock);	// the panic left it held
}

TEST_F(MbufDebug, TheBoundKeepsTheOldestOut)
{
	// With a bound of 0 nothing stays parked, and both ends of the list must be null again.
	ASSERT_EQ(set_dbg("max_pending", 0), 0);
	m_free(m_get(M_DONTWAIT, MT_DATA));
	EXPECT_EQ(m_mbuf_debug.num_pending, 0u);
	EXPECT_EQ(m_mbuf_debug.head, nullptr);
	EXPECT_EQ(m_mbuf_debug.tail, nullptr);

	ASSERT_EQ(set_dbg("max_pending", 10), 0);
	std::vector<mbuf *> freed;
	for (int i = 0; i < 6; i++) {
		mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		freed.push_back(m);
		m_free(m);
	}
	EXPECT_EQ(m_mbuf_debug.num_pending, 6u);
	// Lowering the bound takes effect at once: four of the six go, leaving freed[4] and freed[5].
	// The released pointers are not followed.
	ASSERT_EQ(set_dbg("max_pending", 2), 0);
	EXPECT_EQ(m_mbuf_debug.num_pending, 2u);
	EXPECT_EQ(m_mbuf_debug.head, freed[4]) << "the oldest went first";
	EXPECT_EQ(m_mbuf_debug.tail, freed[5]);
}

TEST_F(MbufDebug, SwitchingOffReleasesEverythingQuietly)
{
	for (int i = 0; i < 5; i++)
		m_free(m_get(M_DONTWAIT, MT_DATA));
	EXPECT_EQ(m_mbuf_debug.num_pending, 5u);
	host_console_clear();
	ASSERT_EQ(set_dbg("pend_free", 0), 0);
	EXPECT_EQ(m_mbuf_debug.num_pending, 0u);
	EXPECT_EQ(m_mbuf_debug.head, nullptr);
	EXPECT_EQ(std::string(host_console_text()), "");
}

TEST_F(MbufDebug, TraceDepthAboveThirtyIsRefused)
{
	host_console_clear();
	// 30 is the highest depth accepted; a refused value leaves the old 12 in force.
	EXPECT_EQ(set_dbg("trace_depth", 31), EPERM);
	EXPECT_EQ(std::string(host_console_text()), "MAX allowed trace depth 30\n");
	EXPECT_EQ(m_mbuf_debug.trace_depth, 12);
	EXPECT_EQ(set_dbg("trace_depth", 30), 0);
	EXPECT_EQ(m_mbuf_debug.trace_depth, 30);
	// Put back by hand: SetUp does not reset the depth, and the stamp test expects 12.
	EXPECT_EQ(set_dbg("trace_depth", 12), 0);
}

} // namespace
