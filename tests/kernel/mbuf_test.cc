// Self-test of packet buffers on the real image: the mbuf zones sized at
// start-up, a chain built, shared, pulled up and tagged, everything given
// back, and the protocol domains finalised.

#include "selftest.h"
#include "sys/domain.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Returns -1 when the read fails, so the caller's range checks (above 0, at least 16) fail too and
// need no separate error path.
static int
read_ipc_int(const char *name)
{
	int value = -1;
	size_t len = sizeof(value);
	if (kernel_sysctlbyname(nullptr, name, &value, &len, nullptr, 0, nullptr, 0) != 0)
		return -1;
	return value;
}

static bool
chain_operations()
{
	// Baseline taken before the first allocation; the counts must be back at these values once
	// both chains are freed.
	u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	static uint8_t src[5000], back[5000];
	// 13 is odd, so the truncated bytes repeat only every 256: src[20] is 260 cut to 4. Data
	// shifted by less than that shows in the compare.
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = static_cast<uint8_t>(i * 13);

	mbuf *m = m_getm(nullptr, sizeof(src), M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return false;
	m_copyback(m, 0, sizeof(src), src);
	bool ok = m_length(m, nullptr) == int(sizeof(src));
	m_copydata(m, 0, sizeof(back), back);
	ok = ok && memcmp(src, back, sizeof(src)) == 0;

	// A copy shares the clusters; the original going first leaves it whole.
	u_int with_chain = mbstat.m_mclusts;
	mbuf *copy = m_copypacket(m, M_DONTWAIT);
	// The first test proves the chain really uses clusters; the unchanged count then proves the
	// copy took no new ones.
	ok = ok && with_chain > clusters && copy != nullptr && mbstat.m_mclusts == with_chain;
	m_tag *tag = m_tag_alloc(0, 7, 4, M_DONTWAIT);
	ok = ok && tag != nullptr;
	if (tag != nullptr)
		m_tag_prepend(m, tag);
	ok = ok && m_tag_find(m, 7, nullptr) == tag;
	m_freem(m);
	// On failure m_pullup frees the chain and returns null, so the result replaces copy and is
	// freed only when non-null.
	copy = m_pullup(copy, 200);
	ok = ok && copy != nullptr;
	if (copy != nullptr) {
		m_copydata(copy, 0, sizeof(back), back);
		ok = ok && memcmp(src, back, sizeof(src)) == 0;
		m_freem(copy);
	}
	printf("selftest: mbuf chain %s\n", ok ? "ok" : "FAILED");
	bool returned = mbstat.m_mbufs == mbufs && mbstat.m_mclusts == clusters;
	printf("selftest: mbuf returned %s\n", returned ? "ok" : "FAILED");
	return ok && returned;
}

static void
mbuf_selftest(void *)
{
	if (!selftest_enabled("mbuf"))
		return;
	int nmbclusters = read_ipc_int("kern.ipc.nmbclusters");
	int linkhdr = read_ipc_int("kern.ipc.max_linkhdr");
	printf("selftest: mbuf nmbclusters %d\n", nmbclusters);
	printf("selftest: mbuf max_linkhdr %d\n", linkhdr);
	printf("selftest: mbuf domains %s\n", domain_init_status == 2 ? "finalised" : "not finalised");
	bool ok = nmbclusters > 0 && linkhdr >= 16 && domain_init_status == 2;
	// The call stands left of && so the chain test runs even when a check above has failed.
	ok = chain_operations() && ok;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(mbuf_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, mbuf_selftest, nullptr);

} // namespace kernel
