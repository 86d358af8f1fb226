// The ATM control socket through the system calls: only a privileged
// process gets one, a second attach is refused, writes are checked in
// order and bind the socket, and received cells reach the first socket
// bound to their circuit.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Before the socket calls: their socket() hides the type.
#include "idl/ifdev_idl.h"
#include "net/ether/if_ether.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/atm/atm_usrreq.h"
#include "netwan/atmpfe/if_pfe_atm.h"
#include "../socket/socket_fixture.h"
#include "sys/socket.h"

namespace kernel {
namespace {

std::vector<uint8_t>
ctl(uint8_t type, const char *dev, uint32_t vpci, uint32_t kind, size_t payload = 0,
    int len_delta = 0)
{
	std::vector<uint8_t> b(ATM_CTL_HDR_LEN + payload, 0x5a);
	atm_ctl_hdr h{};
	h.ch_len = uint16_t(int(b.size()) + len_delta);
	h.ch_type = type;
	h.ch_unit = 0;
	h.ch_vpci = vpci;
	h.ch_kind = kind;
	h.ch_namelen = uint16_t(strlen(dev));
	memcpy(h.ch_name, dev, h.ch_namelen);
	h.ch_paylen = uint16_t(payload);
	memcpy(b.data(), &h, sizeof(h));
	return b;
}

class AtmSocket : public SocketTest {
protected:
	ifd *atm = nullptr;

	void SetUp() override
	{
		SocketTest::SetUp();
		static bool added;
		if (!added) {
			net_add_domain(&atmdomain);
			added = true;
		}
		uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
		reinterpret_cast<if_pfe_media *>(media)->pm_porttype = ATM_PT_OC3;
		uint8_t lladdr[18];
		const uint8_t mac[6] = {0, 5, 0x85, 0, 9, 9};
		ether_sdl_init(reinterpret_cast<sockaddr_dl *>(lladdr), mac);
		ifdev_msg msg{};
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		msg.ifdm_lladdr = lladdr;
		msg.ifdm_lladdr_len = sizeof(lladdr);
		ASSERT_EQ(if_pfe_atm_ifd_add(nullptr, 1, 8, "at-0/0/1", &msg, &atm), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(if_pfe_atm_ifdconfig(atm, 3, nullptr), 0);
		SocketTest::TearDown();
	}
	void set_up(bool up)
	{
		atm->ifd_ifflags = up ? atm->ifd_ifflags & ~0x2u : atm->ifd_ifflags | 0x2u;
	}
	int write(int s, const std::vector<uint8_t> &b) { return send_bytes(s, b.data(), b.size()); }
	std::vector<uint8_t> next(int s)
	{
		nbio(s);
		std::vector<uint8_t> buf(2048);
		const int n = recv_bytes(s, buf.data(), buf.size());
		buf.resize(n > 0 ? size_t(n) : 0);
		return buf;
	}
	void deliver(uint32_t vpci, uint32_t kind, uint8_t mark)
	{
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		memset(mtod<uint8_t *>(m), mark, 16);
		m->len = m_pkthdr(m).len = 16;
		atm_usr_deliver(atm, m, vpci, uint8_t(kind));
	}
};

TEST_F(AtmSocket, OnlyAPrivilegedProcessGetsOne)
{
	ucred *saved = td->td_ucred;
	ucred *user = crget();
	user->cr_uid = user->cr_ruid = 1000;
	user->cr_uidinfo = saved->cr_uidinfo;
	td->td_ucred = user;
	const int s = sock(PF_ATM, SOCK_RAW, 0);
	td->td_ucred = saved;
	user->cr_uidinfo = nullptr;
	crfree(user);
	EXPECT_EQ(s, -EACCES);
	const int r = sock(PF_ATM, SOCK_RAW, 0);
	ASSERT_GE(r, 0);
	EXPECT_EQ(do_close(r), 0);
}

TEST_F(AtmSocket, ASecondAttachIsRefused)
{
	struct socket *so = nullptr;
	ASSERT_EQ(socreate(AF_ATM, &so, SOCK_RAW, 0, td->td_ucred, td), 0);
	atmsocb *cb = static_cast<atmsocb *>(so->so_pcb);
	ASSERT_NE(cb, nullptr);
	EXPECT_EQ(so->so_proto->pr_usrreqs->pru_attach(so, 0, td), EISCONN);
	EXPECT_EQ(so->so_pcb, cb);
	EXPECT_EQ(soclose(so), 0);
}

TEST_F(AtmSocket, WritesAreCheckedInOrderAndBind)
{
	const int s = sock(PF_ATM, SOCK_RAW, 0);
	ASSERT_GE(s, 0);
	const uint32_t vpci = 5u << 16 | 42;
	struct row {
		std::vector<uint8_t> b;
		int err;
	};
	std::vector<uint8_t> shorter(20, 0);
	const row rows[] = {
		{shorter, ENOBUFS},
		{ctl(ATM_CTL_BIND, "at-0/0/1", vpci, 0, 0, 1), EINVAL},
		{ctl(2, "at-0/0/1", vpci, 0), EINVAL},
		{ctl(ATM_CTL_ILMI, "at-0/0/1", vpci, 0, 10, 0), ENOTCONN},	// down
		{ctl(ATM_CTL_BIND, "at-9/9/9", vpci, 0), ENOENT},
	};
	set_up(false);
	for (const row &r : rows)
		EXPECT_EQ(write(s, r.b), -r.err);
	// A write the device can take binds the socket, even when the unit
	// is not there to send on.
	set_up(true);
	EXPECT_EQ(write(s, ctl(ATM_CTL_ILMI, "at-0/0/1", vpci, 3, 10)), -ENOTCONN);
	const int other = sock(PF_ATM, SOCK_RAW, 0);
	ASSERT_GE(other, 0);
	EXPECT_EQ(write(other, ctl(ATM_CTL_BIND, "at-0/0/1", vpci, 3)), -ENOTCONN);
	deliver(vpci, 3, 0x11);
	std::vector<uint8_t> got = next(s);
	ASSERT_EQ(got.size(), 16u);
	EXPECT_EQ(got[0], 0x11);
	EXPECT_TRUE(next(other).empty()) << "only the earlier socket receives";
	deliver(vpci, 0, 0x22);
	EXPECT_TRUE(next(s).empty()) << "another kind is nobody's";
	// The ILMI circuit's cells go to the first socket, whatever it is bound to.
	deliver(ATM_ILMI_VCI, 0, 0x33);
	got = next(s);
	ASSERT_EQ(got.size(), 16u);
	EXPECT_EQ(got[0], 0x33);
	EXPECT_EQ(do_close(other), 0);
	EXPECT_EQ(do_close(s), 0);
}

} // namespace
} // namespace kernel
