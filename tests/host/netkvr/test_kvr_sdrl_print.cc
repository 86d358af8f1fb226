// The data layer's message trace: each message kind's lines, the data
// dump behind net.kvr.sdrl_dump_data, and messages whose lengths claim
// more than they carry traced only as far as their bytes go.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "machine/host_mbuf.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_sdrl.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"

namespace {

using namespace kernel;

struct trace_scope {
	int level = kvr_loglevel, dump = kvr_sdrl_dump_data;
	LogCapture log;
	explicit trace_scope(int d)
	{
		host_mbuf_boot();
		kvr_loglevel = LOG_DEBUG;
		kvr_sdrl_dump_data = d;
	}
	~trace_scope() { kvr_loglevel = level; kvr_sdrl_dump_data = dump; }
};

std::string
trace(const std::vector<uint8_t> &bytes, int dump = 0)
{
	trace_scope s(dump);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(bytes.size()), bytes.data());
	m_pkthdr(m).len = int(bytes.size());
	kvr_mbuf_print(m);
	m_freem(m);
	return s.log.take();
}

// A record message: 40 bytes, then the address, control and data.
std::vector<uint8_t>
record(uint32_t alen, uint32_t clen, uint32_t dlen, uint32_t carried)
{
	kvr_sdrl_repl r = {};
	r.handle = 0x1122334455667788ull;
	r.seq = 7;
	r.prflags = 0x10;
	r.sdflags = 0x1;
	r.alen = alen;
	r.clen = clen;
	r.dlen = dlen;
	kvr_sdrl_repl_wire w;
	kvr_sdrl_repl_put(&w, KVR_SDRL_RECORD_REPLICATE, r);
	std::vector<uint8_t> b(reinterpret_cast<uint8_t *>(&w),
	    reinterpret_cast<uint8_t *>(&w) + sizeof w);
	for (uint32_t i = 0; i < carried; i++)
		b.push_back(uint8_t(0xa0 + i % 16));
	return b;
}

TEST(KvrSdrlPrint, ARecordShowsItsFieldsAndAddress)
{
	std::string t = trace(record(4, 0, 3, 7));
	EXPECT_NE(t.find("IPC HDR - TYPE: 1, SUBTYPE: 1, VER: 1, LEN 47\n"), std::string::npos) << t;
	EXPECT_NE(t.find("SDRL REPL MSG- HANDLE: 0x1122334455667788, PRFLAGS 0x10, SDFLAGS 0x1SEQ: 7, "
	    "ALEN: 4, CLEN 0, DLEN 3\n"), std::string::npos) << t;
	EXPECT_NE(t.find("SDRL ADDR: a0a1a2a3\n"), std::string::npos) << t;
	EXPECT_EQ(t.find("SDRL REPLICATION DATA"), std::string::npos) << "dump is off";
}

TEST(KvrSdrlPrint, TheDumpAddsTheDataAcrossTheChain)
{
	// 300 data bytes: more than one mbuf holds.
	std::string t = trace(record(0, 2, 300, 302), 1);
	EXPECT_NE(t.find("SDRL REPLICATION DATA\n"), std::string::npos) << t;
	// The data starts after the control bytes: a2 onwards, 16 a line.
	EXPECT_NE(t.find("a2a3a4a5a6a7a8a9aaabacadaeafa0a1\n"), std::string::npos) << t;
	const std::string head = "SDRL REPLICATION DATA\n";
	size_t lines = 0;
	for (size_t p = t.find(head) + head.size() - 1; (p = t.find('\n', p + 1)) != std::string::npos;)
		lines++;
	EXPECT_EQ(lines, 19u) << "300 bytes in lines of 16";
}

TEST(KvrSdrlPrint, LengthsBeyondTheMessageStopTheTrace)
{
	struct {
		uint32_t alen, clen, dlen, carried;
	} cases[] = {
		{0, 0, 100, 10},			// data longer than carried
		{0xffffffffu, 1, 0, 8},			// the lengths' sum wraps
		{4, 0xfffffffcu, 4, 8},
		{200, 0, 0, 200},			// address too long for the trace
	};
	for (const auto &c : cases) {
		std::string t = trace(record(c.alen, c.clen, c.dlen, c.carried), 1);
		EXPECT_NE(t.find("SDRL REPL MSG-"), std::string::npos) << t;
		EXPECT_EQ(t.find("SDRL ADDR"), std::string::npos) << t;
		EXPECT_EQ(t.find("SDRL REPLICATION DATA"), std::string::npos) << t;
	}
	// A header claiming more than the chain holds reads only the chain.
	std::vector<uint8_t> b = record(0, 0, 0, 0);
	b.resize(20);
	std::string t = trace(b, 1);
	EXPECT_NE(t.find("IPC HDR - TYPE: 1, SUBTYPE: 1"), std::string::npos) << t;
	EXPECT_EQ(t.find("SDRL REPL MSG-"), std::string::npos) << t;
	EXPECT_EQ(trace(std::vector<uint8_t>(5, 1)), "");
}

TEST(KvrSdrlPrint, AcknowledgementsAndParameters)
{
	kvr_sdrl_ack a = {};
	a.handle = 0xabc;
	a.acktype = KVR_SDRL_RECORD_REPLICATE;
	a.rej = 6;
	a.seq = 3;
	a.dlen = 9;
	kvr_sdrl_ack_wire aw;
	kvr_sdrl_ack_put(&aw, a);
	const auto *ap = reinterpret_cast<const uint8_t *>(&aw);
	std::string t = trace(std::vector<uint8_t>(ap, ap + sizeof aw));
	EXPECT_NE(t.find("SDRL ACK MSG- TYPE SDRL RECORD REPLICATE, HANDLE: 0xabc, REJ: 6, SEQ: 3, "
	    "DLEN 9\n"), std::string::npos) << t;
	kvr_sdrl_params p = {};
	p.handle = 0x5;
	p.snd_mbmax = 4096;
	p.lrid = 2;
	kvr_sdrl_params_wire pw;
	kvr_sdrl_params_put(&pw, p);
	const auto *pp = reinterpret_cast<const uint8_t *>(&pw);
	t = trace(std::vector<uint8_t>(pp, pp + sizeof pw));
	EXPECT_NE(t.find("SDRL PARAMS MSG - handle 0x5, options 0x0, linger 0, snd mbmax 4096,"),
	    std::string::npos) << t;
	EXPECT_NE(t.find("lrid 2"), std::string::npos) << t;
}

TEST(KvrSdrlPrint, NothingBelowTheDebugLevel)
{
	host_mbuf_boot();
	const int level = kvr_loglevel;
	LogCapture log;
	kvr_loglevel = LOG_ERR;
	std::vector<uint8_t> b = record(4, 0, 3, 7);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	kvr_mbuf_print(m);
	m_freem(m);
	kvr_loglevel = level;
	EXPECT_EQ(log.take(), "");
}

} // namespace
