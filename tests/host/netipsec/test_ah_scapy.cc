// AH against scapy's IPsec layer as a second implementation, both ways:
// scapy's AH packets are accepted by our input and ours verified and
// stripped by scapy, for each row scapy has (the SHA-2 ones at the rows'
// 96-bit ICV), IPv4 with options and IPv6 with extension headers,
// transport and tunnel mode.

#include <gtest/gtest.h>

#include "ah_paths_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

using AhScapy = AhPathTest;

// Each line "v mode algorithm key packet": scapy's SA of that mode (1
// transport, 2 tunnel between the test's endpoints) encrypting (or, with
// op "decrypt", decrypting) the packet. One output line per input line,
// "FAIL ..." when scapy refused.
const char *const SCAPY_AH = R"PY(
import os, sys, binascii
from scapy.layers.inet import IP
from scapy.layers.inet6 import IPv6
from scapy.layers.ipsec import SecurityAssociation, AH, AuthAlgo, AUTH_ALGOS
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.hmac import HMAC
for n, h in (('256', hashes.SHA256), ('384', hashes.SHA384), ('512', hashes.SHA512)):
    AUTH_ALGOS['SHA2-%s-96' % n] = AuthAlgo('SHA2-%s-96' % n, mac=HMAC, digestmod=h,
                                            icv_size=12)
op = os.environ['AH_OP']
for line in os.environ['ESP_LINES'].splitlines():
    v, mode, a, k, p = line.split()
    cls = IP if v == '4' else IPv6
    tun = None
    if mode == '2':
        tun = (IP(src='192.0.2.1', dst='192.0.2.9') if v == '4' else
               IPv6(src='2001:db8:ffff::1', dst='2001:db8:ffff::9'))
    sa = SecurityAssociation(AH, spi=0x1234, auth_algo=a, auth_key=binascii.unhexlify(k),
                             tunnel_header=tun)
    try:
        pkt = cls(binascii.unhexlify(p))
        out = sa.encrypt(pkt, seq_num=5) if op == 'encrypt' else sa.decrypt(pkt)
        print(binascii.hexlify(bytes(out)).decode())
    except Exception as e:
        print('FAIL', type(e).__name__, e)
)PY";

std::vector<std::string>
scapy_ah(const char *op, const std::vector<std::string> &lines)
{
	std::string all;
	for (const auto &l : lines)
		all += l + "\n";
	setenv("AH_OP", op, 1);
	return scapy_run(SCAPY_AH, all);
}

struct Row {
	const AhAuth *auth;
	int v;
	uint16_t mode;
	std::string what() const
	{
		return std::string(auth->scapy) + " IPv" + std::to_string(v) +
		    (mode == SADB_MODE_TUNNEL ? " tunnel" : " transport");
	}
	std::string line(const std::vector<uint8_t> &p) const
	{
		return std::to_string(v) + " " + std::to_string(mode) + " " + auth->scapy + " " +
		    tohex(auth->key) + " " + tohex(p);
	}
};

std::vector<Row>
rows()
{
	std::vector<Row> r;
	for (const auto &a : AH_AUTHS)
		if (a.scapy != nullptr)
			for (int v : {4, 6})
				for (uint16_t mode : {SADB_MODE_TRANSPORT, SADB_MODE_TUNNEL})
					r.push_back({&a, v, mode});
	return r;
}

// The AH's offset in an IPv4 or IPv6 packet: past the IPv4 header, or past
// the IPv6 header and the options headers in front of the AH.
int
ah_offset(const std::vector<uint8_t> &w)
{
	if ((w[0] >> 4) == 4)
		return (w[0] & 0xf) * 4;
	size_t off = 40;
	for (uint8_t nxt = w[6]; nxt == 0 || nxt == 60; nxt = w[off], off += (w[off + 1] + 1) * 8)
		;
	return int(off);
}

TEST_F(AhScapy, ScapysPacketsAreAccepted)
{
	if (!have_scapy())
		GTEST_SKIP() << "scapy is not installed";
	const auto rs = rows();
	std::vector<std::string> lines;
	for (const auto &r : rs)
		lines.push_back(r.line(ah_plain(r.v, 25)));
	const auto wires = scapy_ah("encrypt", lines);
	ASSERT_EQ(wires.size(), rs.size());
	for (size_t i = 0; i < rs.size(); i++) {
		const auto &r = rs[i];
		ASSERT_EQ(wires[i].find("FAIL"), std::string::npos) << r.what() << ": " << wires[i];
		add_inbound(ah_sa_for(r.v, r.mode, *r.auth), r.v == 4 ? 2 : 28);
		const auto w = hex(wires[i]);
		delivered.clear();
		input(r.v, w, ah_offset(w));
		ASSERT_EQ(delivered.size(), 1u) << r.what() << ": " << wires[i];
		EXPECT_EQ(tohex(no_sum(delivered[0].bytes)), tohex(no_sum(ah_plain(r.v, 25)))) << r.what();
		ipsec_sadb_flush();
	}
}

TEST_F(AhScapy, OurPacketsAreVerifiedByScapy)
{
	if (!have_scapy())
		GTEST_SKIP() << "scapy is not installed";
	const auto rs = rows();
	std::vector<std::string> lines;
	for (const auto &r : rs) {
		AhSa sa = ah_sa_for(r.v, r.mode, *r.auth);
		const auto w = protect(r.v, r.mode, sa, ah_plain(r.v, 25)).wire;
		ASSERT_FALSE(w.empty()) << r.what();
		lines.push_back(r.line(w));
	}
	const auto got = scapy_ah("decrypt", lines);
	ASSERT_EQ(got.size(), rs.size());
	for (size_t i = 0; i < rs.size(); i++) {
		ASSERT_EQ(got[i].find("FAIL"), std::string::npos) << rs[i].what() << ": " << got[i];
		EXPECT_EQ(tohex(no_sum(hex(got[i]))), tohex(no_sum(ah_plain(rs[i].v, 25)))) << rs[i].what();
	}
	// A packet altered after sealing is refused by scapy too.
	auto w = hex(lines[0].substr(lines[0].rfind(' ') + 1));
	w.back() ^= 1;
	auto bad = lines[0].substr(0, lines[0].rfind(' ') + 1) + tohex(w);
	const auto refused = scapy_ah("decrypt", {bad});
	ASSERT_EQ(refused.size(), 1u);
	EXPECT_EQ(refused[0].rfind("FAIL", 0), 0u) << refused[0];
}

} // namespace
} // namespace kernel
