#pragma once
// What the tests of the plain routing-socket families that publish
// ifstate records share: privileged sockets, listeners of a report bit,
// ifstate-mode readers, requests built field by field, and the messages
// a socket holds of one type.

#include <cstring>
#include <vector>

#include "net/if_var.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"

#include "../socket/socket_fixture.h"
#include "msg_field.h"
#include "rt_ifstate_boot.h"

namespace kernel::plaintest {

// A plain request: the header, then fields poked in at their offsets.
struct request {
	std::vector<uint8_t> b;

	request(uint8_t type, uint8_t version, uint8_t op, uint32_t total, uint32_t fixlen)
	    : b(total < 24 ? 24 : total)
	{
		rts_msghdr h = {};
		h.rtm_version = version;
		h.rtm_type = type;
		h.rtm_op = op;
		h.rtm_msglen = total;
		h.rtm_fixlen = uint16_t(fixlen);
		memcpy(b.data(), &h, sizeof h);
	}
	request &u32(size_t off, uint32_t v)
	{
		memcpy(b.data() + off, &v, 4);
		return *this;
	}
	request &str(size_t off, const char *s)
	{
		memcpy(b.data() + off, s, strlen(s));
		return *this;
	}
	request &fill(size_t off, size_t n, uint8_t v)
	{
		memset(b.data() + off, v, n);
		return *this;
	}
	request &op(uint8_t o)
	{
		b[6] = o;
		return *this;
	}
	request &seq(uint32_t s)
	{
		return u32(12, s);
	}
	// The total length word and the buffer together.
	request &total(uint32_t n)
	{
		b.resize(n < 24 ? 24 : n);
		return u32(8, n);
	}
};

// A request a family refuses, and its error.
struct refusal {
	const char *what;
	request r;
	int error;
};

struct PlainFamilyTest : SocketTest {
	std::vector<uint8_t> buf = std::vector<uint8_t>(65536);

	void SetUp() override
	{
		rt_ifstate_test_boot();
		SocketTest::SetUp();
	}

	int rsock()
	{
		return sock(AF_ROUTE, SOCK_SEQPACKET);
	}

	// A socket hearing the report bit (its own requests' reports too).
	int listener(int bit)
	{
		int s = rsock();
		uint64_t flags = (1ull << bit) | RTS_LOOPBACK;
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
		return s;
	}

	// A socket reading the bit's ifstate records, drained of what was
	// there before.
	int ifstate_reader(int bit, uint8_t type)
	{
		int s = rsock();
		uint64_t flags = 1ull << bit;
		uint32_t mode = RTS_ASYNC_IFSTATE;
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
		(void)drain(s, type);
		return s;
	}

	// The request's error, or 0; a get's reply in buf, its length in *n.
	int send(int s, const request &r, int *n = nullptr)
	{
		int w = send_bytes(s, r.b.data(), r.b.size());
		if (w < 0)
			return -w;
		if (n != nullptr)
			*n = recv_bytes(s, buf.data(), buf.size(), MSG_DONTWAIT);
		return 0;
	}

	// The same from a socket of its own.
	int query(const request &r, int *n = nullptr)
	{
		int s = rsock();
		int len = 0;
		int e = send(s, r, &len);
		do_close(s);
		if (n != nullptr)
			*n = len;
		return e;
	}

	template <size_t N>
	void expect_refused(int s, const refusal (&rows)[N])
	{
		for (const refusal &c : rows) {
			SCOPED_TRACE(c.what);
			EXPECT_EQ(send(s, c.r), c.error);
		}
	}

	// The messages of the type the socket holds, in order.
	std::vector<std::vector<uint8_t>> drain(int s, uint8_t type)
	{
		std::vector<std::vector<uint8_t>> out;
		for (int i = 0; i < 1000; i++) {
			int n = recv_bytes(s, buf.data(), buf.size(), MSG_DONTWAIT);
			if (n <= 0)
				break;
			if (buf[5] == type)
				out.emplace_back(buf.begin(), buf.begin() + n);
		}
		return out;
	}
};

// A device of the interface tree with its card's slots.
struct test_device {
	ifd dev = {};

	test_device(const char *name, uint8_t fpc, uint8_t pic)
	{
		strcpy(dev.ifd_name, name);
		dev.ifd_fpc = fpc;
		dev.ifd_picslot = pic;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~test_device() { ifd_detach(&dev); }
};

} // namespace kernel::plaintest
