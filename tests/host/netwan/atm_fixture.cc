#include "atm_fixture.h"

#include "netwan/atm/atm_input.h"

namespace atmtest {

fake_card card;
std::vector<bytes> sent;
uint32_t now;
uint32_t rnd;
std::vector<uint32_t> oam_armed, pend_armed;

int
card_action(ifl *l, ifd *, uint32_t vpci, uint32_t *cookie, const uint8_t *, vpci_node *n, int op)
{
	card.calls.push_back({op, vpci, l->ifl_unit});
	if (op == ATM_ADD_VC) {
		*cookie = card.next_cookie;
		card.next_cookie += 0x00010000;
		if (n != nullptr) {
			n->vn_ifvc_index = card.next_index++;
			n->vn_cookie2 = *cookie;
			if (card.add_result == 0)
				n->vn_flags |= VN_COOKIE_OK;
		}
		return card.add_result;
	}
	if (op == ATM_CHANGE_VC)
		return card.change_result;
	if (op == ATM_GET_VCINDEX) {
		*cookie = vpci;
		return 0;
	}
	return 0;
}

int
capture(ifd *, mbuf *m)
{
	sent.push_back(contents(m));
	m_freem(m);
	return 0;
}

namespace {

uint32_t clock_fn() { return now; }
uint32_t rand_fn() { return rnd; }
void oam_arm_fn(uint32_t t) { oam_armed.push_back(t); }
void pend_arm_fn(uint32_t t) { pend_armed.push_back(t); }

} // namespace

void
use_fake_clock()
{
	atm_input_init();
	now = 1000;
	rnd = 0;
	oam_armed.clear();
	pend_armed.clear();
	atm_clock = clock_fn;
	atm_oam_random = rand_fn;
	atm_oam_arm = oam_arm_fn;
	atm_pending_arm = pend_arm_fn;
}

mbuf *
packet(const bytes &b, uint32_t rcv_index)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_NE(m, nullptr);
	m->data += 32;
	EXPECT_LE(b.size() + 32, size_t(MHLEN));
	std::memcpy(m->data, b.data(), b.size());
	m->len = m_pkthdr(m).len = int32_t(b.size());
	m_pkthdr(m).rcv_ifl_index = rcv_index;
	return m;
}

bytes
contents(mbuf *m)
{
	bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	return b;
}

} // namespace atmtest
