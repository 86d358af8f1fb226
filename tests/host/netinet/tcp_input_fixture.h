#pragma once
// The TCP input tests' world: a connected control block made directly
// (no socket-layer round trip), segments built byte by byte with right
// checksums, and a record of what input asked of its neighbours. The
// neighbours (output, replies, options, closing, timers, the SYN cache,
// authentication) are replaced in this program at link time, so the
// state processing is seen alone whatever else is built.

#include <cctype>
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <vector>

#include "inet_fixture.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_input.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace tcpin {

using namespace kernel;

// What input asked of the replaced neighbours.
struct output_call {
	uint32_t t_flags;	// at the call (TF_ACKNOW: an ACK was asked for)
	tcp_seq snd_nxt;
	uint32_t snd_cwnd;
};
struct respond_call {
	bool with_tp;
	tcp_seq ack, seq;
	int flags;
	bool reused;		// the received packet was handed over
};
struct fakes {
	int auth_ok = 1;
	tcpopt opts = {};		// what the option parser finds
	int syncache_expand_result = 0;
	socket *syncache_expand_so = nullptr;
	int syncache_add_result = 1;
	int syncache_badack_result = 1;	// 0: the entry's authentication failed
	bool output_sends = false;	// output sends one segment when the window allows
	std::vector<output_call> outputs;
	std::vector<respond_call> responds;
	std::vector<int> drops;		// tcp_drop's error numbers
	int closes = 0;
	int twstarts = 0;
	std::vector<int> rtts;
	int sc_expand = 0, sc_add = 0, sc_chkrst = 0, sc_badack = 0;
	int twcloses = 0;
	std::vector<int> twresponds;
	std::vector<int> msl_resets;
	int reass = 0;
};
fakes &fk();
// The ticks a timer was last armed with; 0 when it is stopped.
int timer_armed(const callout *c);
// Clears the record and the settings input reads.
void reset_world();

// A table case's name as a test name.
template <typename Case>
std::string
case_name(const ::testing::TestParamInfo<Case> &i)
{
	std::string n;
	for (const char *p = i.param.name; *p != '\0'; p++)
		n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return n;
}

// Counters by position.
inline uint32_t
stat(int pos)
{
	return reinterpret_cast<const uint32_t *>(&tcpstat)[pos];
}

inline uint32_t
ip4(int a, int b, int c, int d)
{
	uint8_t x[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
	uint32_t v;
	std::memcpy(&v, x, 4);
	return v;
}

constexpr uint16_t LPORT = 80, FPORT = 1234;

// A TCP segment from its fields, inside an IPv4 packet.
struct seg {
	uint16_t sport = FPORT, dport = LPORT;
	tcp_seq seq = 0, ack = 0;
	uint8_t flags = TH_ACK;
	uint16_t win = 8192;
	uint16_t urp = 0;
	int off_words = -1;		// -1: from the options
	std::vector<uint8_t> options;
	int len = 0;			// data bytes
	bool bad_sum = false;
	uint8_t src[4] = {192, 0, 2, 1};
	uint8_t dst[4] = {10, 7, 1, 1};
	std::vector<uint8_t> ip_options;
	int32_t mflags = 0;

	std::vector<uint8_t> tcp_bytes() const
	{
		int hl = 20 + int(options.size());
		std::vector<uint8_t> b(size_t(hl), 0);
		auto put16 = [&](int at, uint16_t v) { b[at] = uint8_t(v >> 8); b[at + 1] = uint8_t(v); };
		auto put32 = [&](int at, uint32_t v) { put16(at, uint16_t(v >> 16)); put16(at + 2, uint16_t(v)); };
		put16(0, sport);
		put16(2, dport);
		put32(4, seq);
		put32(8, ack);
		b[12] = uint8_t((off_words >= 0 ? off_words : hl / 4) << 4);
		b[13] = flags;
		put16(14, win);
		put16(18, urp);
		if (!options.empty())
			std::memcpy(&b[20], options.data(), options.size());
		for (int i = 0; i < len; i++)
			b.push_back(uint8_t('a' + i % 26));
		uint32_t sum = 0;
		auto add = [&](uint8_t hi, uint8_t lo) { sum += uint32_t(hi << 8 | lo); };
		add(src[0], src[1]);
		add(src[2], src[3]);
		add(dst[0], dst[1]);
		add(dst[2], dst[3]);
		sum += 6 + uint32_t(b.size());
		for (size_t i = 0; i < b.size(); i += 2)
			add(b[i], i + 1 < b.size() ? b[i + 1] : 0);
		while (sum >> 16)
			sum = (sum >> 16) + (sum & 0xffff);
		uint16_t c = uint16_t(~sum);
		if (bad_sum)
			c ^= 0x0101;
		put16(16, c);
		return b;
	}
	mbuf *packet() const
	{
		inettest::ip_pkt p;
		p.vhl = uint8_t(0x40 | (5 + ip_options.size() / 4));
		p.proto = 6;
		std::memcpy(p.src, src, 4);
		std::memcpy(p.dst, dst, 4);
		p.options = ip_options;
		p.payload = tcp_bytes();
		mbuf *m = inettest::make_mbuf(p.bytes(), 0);
		m->flags |= mflags;
		return m;
	}
};

// A TCP socket with its block in tcbinfo, bound to 10.7.1.1:80 and, when
// connected, to 192.0.2.1:1234.
struct tcp_sock {
	socket so = {};
	ucred cred = {};
	inpcb *inp = nullptr;
	tcpcb_mem mem = {};
	tcpcb *tp = &mem.tcb;
	explicit tcp_sock(bool connected = true, int options = 0);
	~tcp_sock();
	tcp_sock(const tcp_sock &) = delete;
	tcp_sock &operator=(const tcp_sock &) = delete;
	// Puts n bytes in the send buffer.
	void queue_send(int n);
};

// A connection in ESTABLISHED with round numbers: we sent up to
// snd_una 1001, the peer up to rcv_nxt 5001; windows of 4096 and 8192.
class TcpConn : public ::testing::Test {
protected:
	void SetUp() override { reset_world(); }
	tcp_sock c;
	tcpcb *tp = c.tp;
	// Feeds a segment through tcp_input.
	void input(const seg &s) { tcp_input(s.packet(), 20 + int(s.ip_options.size())); }
	// A segment at our receive edge acknowledging what we have sent.
	seg at_edge(uint8_t flags = TH_ACK, int len = 0) const
	{
		seg s;
		s.seq = tp->rcv_nxt;
		s.ack = tp->snd_una;
		s.flags = flags;
		s.len = len;
		s.win = uint16_t(tp->snd_wnd);
		return s;
	}
};

} // namespace tcpin
