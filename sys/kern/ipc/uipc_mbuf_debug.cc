// Deferred release of mbufs for catching use-after-free and double free:
// while on, a released mbuf is stamped with the releasing stack and
// parked in a bounded queue; only the oldest parked mbuf is really freed.

#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// The stamp a debugger reads in the last 12 bytes of a parked mbuf; the
// trace lies just before it.
struct mbuf_debug_stamp {
	uint16_t type;
	uint16_t depth;
	caddr_t data;
	vm_offset_t *trace;
};
static_assert(sizeof(mbuf_debug_stamp) == 12);
static_assert(MBUF_DEBUG_MAX_DEPTH * 4 + sizeof(mbuf_debug_stamp) <= MLEN);

mbuf_debug m_mbuf_debug = {0, 1, 12, 2000, 0, nullptr, nullptr};
mtx mbuf_debug_lock;

void
mbuf_debug_init()
{
	mtx_init(&mbuf_debug_lock, "mbuf debug", nullptr, MTX_DEF);
}

namespace {

// Releases the oldest parked mbuf for real. Lock held.
void
release_head()
{
	mbuf *m = m_mbuf_debug.head;
	m_mbuf_debug.head = m->next;
	if (m_mbuf_debug.head == nullptr)
		m_mbuf_debug.tail = nullptr;
	m->next = nullptr;
	m_free_no_debug(m);
}

} // namespace

mbuf *
m_free_debug(mbuf *m)
{
	if (!m_mbuf_debug.pend_free) {
		m->data = reinterpret_cast<caddr_t>(0xdead);
		return m_free_no_debug(m);
	}
	mtx_lock(&mbuf_debug_lock);
	if (m->type == MT_FREED)
		panic("freeing free mbuf");
	mbuf *next = m->next;
	m->next = nullptr;
	if (m_mbuf_debug.info_enable) {
		char *end = reinterpret_cast<char *>(m) + MSIZE;
		auto *stamp = reinterpret_cast<mbuf_debug_stamp *>(end - sizeof(mbuf_debug_stamp));
		int depth = m_mbuf_debug.trace_depth;
		auto *trace = reinterpret_cast<vm_offset_t *>(stamp) - depth;
		stamp->type = m->type;
		stamp->depth = static_cast<uint16_t>(depth);
		stamp->data = m->data;
		stamp->trace = trace;
		int got = get_stack_trace(depth, trace);
		for (int i = got < 0 ? 0 : got; i < depth; i++)
			trace[i] = 0;
	}
	m->type = MT_FREED;
	m->data = reinterpret_cast<caddr_t>(0xdead);
	if (m_mbuf_debug.tail != nullptr)
		m_mbuf_debug.tail->next = m;
	else
		m_mbuf_debug.head = m;
	m_mbuf_debug.tail = m;
	if (m_mbuf_debug.num_pending < m_mbuf_debug.max_pending)
		m_mbuf_debug.num_pending++;
	else
		release_head();
	mtx_unlock(&mbuf_debug_lock);
	return next;
}

int
m_sysctl_mbufdbg_pend_free(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int val = m_mbuf_debug.pend_free;
	int error = sysctl_handle_int(oidp, &val, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	u_int leftover = 0;
	mtx_lock(&mbuf_debug_lock);
	m_mbuf_debug.pend_free = val != 0;
	if (!m_mbuf_debug.pend_free) {
		while (m_mbuf_debug.head != nullptr) {
			release_head();
			m_mbuf_debug.num_pending--;
		}
		if (m_mbuf_debug.num_pending != 0) {
			leftover = m_mbuf_debug.num_pending;
			m_mbuf_debug.num_pending = 0;
		}
		m_mbuf_debug.head = m_mbuf_debug.tail = nullptr;
	}
	mtx_unlock(&mbuf_debug_lock);
	if (leftover != 0)
		kern_log(LOG_ERR, "num pending(%d) != 0\n", leftover);
	return 0;
}

int
m_sysctl_mbufdbg_max_pending(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int val = m_mbuf_debug.max_pending;
	int error = sysctl_handle_int(oidp, &val, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	mtx_lock(&mbuf_debug_lock);
	m_mbuf_debug.max_pending = val;
	while (m_mbuf_debug.max_pending < m_mbuf_debug.num_pending && m_mbuf_debug.head) {
		release_head();
		m_mbuf_debug.num_pending--;
	}
	mtx_unlock(&mbuf_debug_lock);
	return 0;
}

int
m_sysctl_mbufdbg_trace_depth(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int val = m_mbuf_debug.trace_depth;
	int error = sysctl_handle_int(oidp, &val, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (u_int(val) > MBUF_DEBUG_MAX_DEPTH) {
		kern_log(LOG_ERR, "MAX allowed trace depth %d\n", MBUF_DEBUG_MAX_DEPTH);
		return EPERM;
	}
	mtx_lock(&mbuf_debug_lock);
	m_mbuf_debug.trace_depth = val;
	mtx_unlock(&mbuf_debug_lock);
	return 0;
}

SYSCTL_DECL(_kern_ipc);
SYSCTL_NODE(_kern_ipc, OID_AUTO, mbufdbg, CTLFLAG_RW, nullptr, "Mbuf Debug");
SYSCTL_PROC(_kern_ipc_mbufdbg, OID_AUTO, pend_free, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    m_sysctl_mbufdbg_pend_free, "IU", "enable mbuf pending free");
SYSCTL_PROC(_kern_ipc_mbufdbg, OID_AUTO, max_pending, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    m_sysctl_mbufdbg_max_pending, "IU", "MAX Mbuf pending free");
SYSCTL_UINT(_kern_ipc_mbufdbg, OID_AUTO, info_enable, CTLFLAG_RW,
    &m_mbuf_debug.info_enable, 0, "Collect debug info");
SYSCTL_PROC(_kern_ipc_mbufdbg, OID_AUTO, trace_depth, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    m_sysctl_mbufdbg_trace_depth, "IU", "Stack trace depth");
SYSCTL_UINT(_kern_ipc_mbufdbg, OID_AUTO, num_pending, CTLFLAG_RD,
    &m_mbuf_debug.num_pending, 0, "Num mbufs pending free");

} // namespace kernel
