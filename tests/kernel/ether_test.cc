// Boot self-test of the Ethernet attach layer on the emulator's e1000
// ports: em0 is brought up through its configuration method (after the
// requests a gigabit port refuses), gets its unit 0 through the unit
// request, and an input of a test Ethernet type answers every frame of
// that type through the send path. em1 is detached and must leave nothing
// on the interface timer.

#include "selftest.h"
#include "dev/em/if_em.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t ETHER_TEST_TYPE = 0x88B6;
const char ether_test_reply[] = "quilmar-reply:";

ifd *ether_test_dev;

// Answers a frame of the test type to its sender: the reply text, then
// the first bytes of what came.
int
ether_test_input(ifl *l, mbuf *m, int hdrlen)
{
	uint8_t head[ETHER_HDR_LEN + 32] = {};
	int len = m->M_dat.mh.hdr.len;
	int take = len < int(sizeof(head)) ? len : int(sizeof(head));
	m_copydata(m, 0, take, head);
	m_freem(m);
	printf("selftest: ether input type %#x len %d hdrlen %d unit %u\n",
	    be16_get(head + 12), len, hdrlen, l->ifl_unit);
	mbuf *r = m_gethdr(M_DONTWAIT, MT_DATA);
	if (r == nullptr)
		return ENOBUFS;
	r->data += 32;
	int n = int(sizeof(ether_test_reply)) - 1;
	memcpy(r->data, ether_test_reply, size_t(n));
	memcpy(r->data + n, head + ETHER_HDR_LEN, size_t(take - ETHER_HDR_LEN));
	r->len = n + take - ETHER_HDR_LEN;
	// Short replies are padded to the minimum frame.
	if (r->len < ETHER_MIN_FRAME - ETHER_HDR_LEN) {
		memset(r->data + r->len, 0, size_t(ETHER_MIN_FRAME - ETHER_HDR_LEN - r->len));
		r->len = ETHER_MIN_FRAME - ETHER_HDR_LEN;
	}
	r->M_dat.mh.hdr.len = r->len;
	int error = ether_send(ether_test_dev, head + 6, ETHER_TEST_TYPE, r);
	printf("selftest: ether reply %d\n", error);
	return error;
}

const ether_input_reg ether_test_reg = {ETHER_TEST_TYPE, 0, 0, ether_test_input, 0};

int ether_test_wait;

void
ether_test_sleep(int ticks)
{
	(void)tsleep(&ether_test_wait, PWAIT, "ethtest", ticks > 0 ? ticks : 1);
}

adapter *
ether_test_adapter(const char *name)
{
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next)
		if (strcmp(a->ifd.ifd_name, name) == 0)
			return a;
	return nullptr;
}

// A device message as the routing socket decodes it.
struct ether_test_msg {
	ifdev_msg msg;
	uint8_t media[92];
	sockaddr_dl sdl;

	ether_test_msg(const adapter *a, uint32_t state)
	{
		memset(this, 0, sizeof(*this));
		msg.ifdm_state = state;
		auto *mr = reinterpret_cast<ifd_media_req *>(media);
		mr->im_speed = 1000000000ull;
		mr->im_duplex = 2;
		mr->im_flags = 0x4;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		ether_sdl_init(&sdl, a->ifd.ifd_lladdr);
		msg.ifdm_lladdr = reinterpret_cast<uint8_t *>(&sdl);
		msg.ifdm_lladdr_len = sizeof(sdl);
	}
	ifd_media_req *mr() { return reinterpret_cast<ifd_media_req *>(media); }
};

void
ether_test_config(adapter *a)
{
	kernel::ifd *d = &a->ifd_model;
	struct {
		const char *what;
		int op;
		uint32_t state;
		uint64_t speed;
		uint8_t duplex;
		bool other_address;
	} cases[] = {
	    {"delete", 3, 0, 1000000000ull, 2, false},
	    {"speed100", 2, 0, 100000000ull, 2, false},
	    {"halfduplex", 2, 0, 1000000000ull, 1, false},
	    {"address", 2, 0, 1000000000ull, 2, true},
	    {"promisc", 2, 0x100, 1000000000ull, 2, false},
	};
	for (auto &c : cases) {
		ether_test_msg t(a, c.state);
		t.mr()->im_speed = c.speed;
		t.mr()->im_duplex = c.duplex;
		if (c.other_address)
			t.sdl.sdl_data[5] ^= 1;
		uint32_t before = a->ifd.ifd_down_reason;
		int error = d->ifd_m.ifdconfig(d, c.op, &t.msg);
		printf("selftest: ether config %s %d unchanged %d\n", c.what, error,
		    a->ifd.ifd_down_reason == before);
	}
	ether_test_msg up(a, 0);
	up.msg.ifdm_snmp_index.iflx_index = 42;
	int error = ifd_request(nullptr, 2, d->ifd_index, 0, nullptr, &up.msg, nullptr);
	printf("selftest: ether config up %d admin %d running %d snmp %u speed %u duplex %u\n",
	    error, (a->ifd.ifd_down_reason & IFD_DOWN_ADMIN) != 0,
	    (a->ifd.ifd_flags & IFD_RUNNING) != 0, a->ifd.ifd_snmp_index,
	    unsigned(a->ifd.ifd_speed / 1000000), a->ifd.ifd_duplex);
}

void
ether_test_detach(adapter *a)
{
	const em_iftimer *t = &a->iftimer;
	bool before = em_iftimer_registered(t);
	int error = device_detach(a->dev);
	printf("selftest: ether em1 detach %d timer before %d after %d in model %d\n", error,
	    before, em_iftimer_registered(t), ifd_find("em1", 3) != nullptr);
}

void
ether_selftest(void *)
{
	if (!selftest_enabled("ether"))
		return;
	adapter *a = ether_test_adapter("em0");
	if (a == nullptr || !a->in_model) {
		printf("selftest: ether no em0\n");
		selftest_exit(false);
	}
	ether_test_dev = &a->ifd_model;
	for (int i = 0; i < 100 && !a->link_active; i++)
		ether_test_sleep(hz / 10);
	ether_test_config(a);
	// Unit 0 as the routing socket's unit request makes it.
	static ifl_msg unit_msg;
	ifl *unit0 = nullptr;
	int error = ifl_request(nullptr, 1, ether_test_dev, 0, &unit_msg, &unit0);
	printf("selftest: ether unit %d\n", error);
	error = ether_register_input(&ether_test_reg);
	int again = ether_register_input(&ether_test_reg);
	printf("selftest: ether register %d again %d\n", error, again);
	if (adapter *a1 = ether_test_adapter("em1"); a1 != nullptr)
		ether_test_detach(a1);
	printf("selftest: ether ready\n");
	// Report the drop counters every second until the test stops the
	// machine.
	ether_ifd *e = ether_of(ether_test_dev);
	for (;;) {
		ether_test_sleep(hz);
		printf("selftest: ether em0 unknown %u badtag %u noifl %u\n",
		    unsigned(e->ed_unknown), e->ed_badtag, e->ed_noifl);
	}
}

} // namespace

SYSINIT(ether_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, ether_selftest, nullptr);

} // namespace kernel
