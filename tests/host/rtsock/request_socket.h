#pragma once
// A routing-socket client of one configuration message type: a request is
// written whole and answered by its error, by nothing, or, for a get, by a
// reply read into buf; and the messages of a type waiting on a socket.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../socket/socket_fixture.h"

namespace kernel {

// A request's common header from the case's request: its version,
// operation, sequence and fixed length, the message's type and length.
template <typename Header, typename Request>
void
request_header(Header &h, const Request &r, uint8_t type, size_t msglen)
{
	h.rtm_version = r.version;
	h.rtm_type = type;
	h.rtm_op = r.op;
	h.rtm_msglen = uint32_t(msglen);
	h.rtm_seq = r.seq;
	h.rtm_fixlen = r.fixlen;
}

template <size_t Room>
struct RequestSocketTest : SocketTest {
	uint8_t buf[Room];

	// The request's error, 0, or the reply's length (in buf) for a get.
	int request(int s, const std::vector<uint8_t> &b, bool get)
	{
		int n = send_bytes(s, b.data(), b.size());
		if (n < 0)
			return -n;
		if (!get)
			return 0;
		return recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
	}

	// A socket that hears the messages of the type bits, its own too.
	int listener(uint64_t bits, bool privileged = true)
	{
		int s = route_sock(privileged);
		uint64_t flags = bits | RTS_LOOPBACK;
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
		return s;
	}

	// A socket that reads the ifstate stream of the type bits as it
	// changes.
	int ifstate_listener(uint64_t bits)
	{
		int s = route_sock();
		uint32_t mode = RTS_ASYNC_IFSTATE;
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &bits, sizeof bits), 0);
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
		return s;
	}

	// The messages of this type queued now, each read whole.
	std::vector<std::vector<uint8_t>> drain(int s, uint8_t type)
	{
		std::vector<std::vector<uint8_t>> out;
		for (int i = 0; i < 100; i++) {
			int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			if (n <= 0)
				break;
			if (buf[5] == type)
				out.emplace_back(buf, buf + n);
		}
		return out;
	}
};

} // namespace kernel
