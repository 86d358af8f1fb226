// Writes the firewall target's seeds (tests/fuzz/corpus/dfw): compiled
// images of every key layout, term action and option, in both byte
// orders, each after a packet that reaches its terms.
// usage: dfw_seeds DIR

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../host/dfw/dfw_image.h"

using namespace dfwt;
using namespace kernel;

namespace {

// A TCP SYN from 192.0.2.1:1234 to 10.1.0.1:80, checksums left as zero.
std::vector<uint8_t>
tcp_packet()
{
	std::vector<uint8_t> p = {0x45, 0, 0, 40, 0, 1, 0, 0, 64, 6, 0, 0, 192, 0, 2, 1, 10, 1, 0, 1,
	    0x04, 0xd2, 0, 80, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02, 0x20, 0, 0, 0, 0, 0};
	return p;
}

// The same SYN over IPv6, 2001:db8::1 to 2001:db8:1::1, with nxt as its
// next header.
std::vector<uint8_t>
tcp6_packet(uint8_t nxt = 6)
{
	std::vector<uint8_t> p = {0x60, 0, 0, 0, 0, 20, nxt, 64,
	    0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
	    0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const std::vector<uint8_t> syn = {0x04, 0xd2, 0, 80, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02,
	    0x20, 0, 0, 0, 0, 0};
	p.insert(p.end(), syn.begin(), syn.end());
	return p;
}

void
write(const std::string &dir, const char *name, uint8_t flags, const std::vector<uint8_t> &pkt,
    const image &im, bool reversed = false)
{
	std::vector<uint8_t> b = {flags, uint8_t(pkt.size())};
	b.insert(b.end(), pkt.begin(), pkt.end());
	auto img = im.bytes(reversed);
	b.insert(b.end(), img.begin(), img.end());
	std::string path = dir + "/" + name;
	FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
		std::perror(path.c_str());
		std::exit(1);
	}
	std::fclose(f);
}

// The protocol byte of the key (its offset by chip) equal to 6 reaches
// term 0; anything else ends in no match.
image
proto_test(uint8_t chip, uint8_t action, uint32_t flags)
{
	static const uint32_t proto_at[4] = {16, 20, 20, 24};
	image im;
	im.chip = chip;
	im.terms = {term{action, 3, flags, 0, 0, 0, 0, 2}};
	im.counters = {"tcp"};
	im.text = {t1(0, 1, proto_at[chip], 1, 6), nomatch, term_end(0)};
	return im;
}

// IPv6's next header (its offset by chip) equal to 6 reaches term 0.
image
nxt_test(uint8_t chip, uint8_t action, uint8_t code, uint32_t flags)
{
	static const uint32_t nxt_at[4] = {40, 44, 44, 48};
	image im = proto_test(chip, action, flags);
	im.keykind = 3;
	im.terms[0].cls = code;
	im.text = {t1(0, 1, nxt_at[chip], 1, 6), nomatch, term_end(0)};
	return im;
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: dfw_seeds DIR\n");
		return 2;
	}
	const std::string dir = argv[1];
	const auto pkt = tcp_packet();
	for (uint8_t chip = 0; chip < 4; chip++) {
		std::string n = "chip" + std::to_string(chip) + "-accept-counted";
		write(dir, n.c_str(), 0x02, pkt, proto_test(chip, DFW_ACCEPT, DFW_TF_COUNT));
	}
	write(dir, "discard-logged-reversed", 0x01, pkt,
	    proto_test(2, DFW_DISCARD, DFW_TF_LOG | DFW_TF_ALERT), true);
	write(dir, "reject", 0x00, pkt, proto_test(2, DFW_REJECT, 0));
	write(dir, "sampled", 0x40, pkt, proto_test(2, DFW_ACCEPT, DFW_TF_SAMPLE));
	image pol = proto_test(2, DFW_ACCEPT, DFW_TF_POLICE | DFW_TF_COUNT);
	pol.policers = {policer{8000, 1500, 1, 0}};
	write(dir, "policed", 0x02, pkt, pol);
	image ri = proto_test(2, DFW_ROUTE, 0);
	ri.ris = {"blue"};
	write(dir, "routing-instance", 0x00, pkt, ri);
	// Continue from term 0 to a second term at text word 3.
	image cont = proto_test(2, DFW_CONTINUE, DFW_TF_COUNT);
	cont.terms.push_back(term{DFW_DISCARD, 0, 0, 0, 0, 0, 0, 3});
	cont.text = {t1(0, 1, 20, 1, 6), nomatch, term_end(0), term_end(1)};
	cont.terms[0].cont = 3;
	write(dir, "continue", 0x00, pkt, cont);
	// A jump tree over the destination address bytes.
	image tree;
	tree.terms = {term{DFW_ACCEPT, 0, 0, 0, 0, 0, 0, 2}};
	tree.text = {jtree(12, 8, 0, 2), nomatch, term_end(0)};
	write(dir, "tree", 0x30, pkt, tree);
	image v6 = proto_test(2, DFW_ACCEPT, 0);
	v6.keykind = 3;
	write(dir, "ipv6-key", 0x00, pkt, v6);
	image relay = proto_test(2, DFW_ACCEPT, 0);
	relay.flavor = DFW_FLAVOR_RELAY;
	write(dir, "relayed", 0x00, pkt, relay);
	write(dir, "short-packet", 0x00, std::vector<uint8_t>(pkt.begin(), pkt.begin() + 12),
	    proto_test(1, DFW_ACCEPT, 0));
	for (uint8_t chip = 0; chip < 4; chip++) {
		std::string n = "ipv6-chip" + std::to_string(chip) + "-accept-logged";
		write(dir, n.c_str(), 0x02, tcp6_packet(),
		    nxt_test(chip, DFW_ACCEPT, 0, DFW_TF_COUNT | DFW_TF_LOG | DFW_TF_ALERT));
	}
	write(dir, "ipv6-reset", 0x00, tcp6_packet(), nxt_test(2, DFW_REJECT, 255, 0));
	write(dir, "ipv6-reject", 0x30, tcp6_packet(), nxt_test(3, DFW_REJECT, 4, 0));
	image any = nxt_test(2, DFW_REJECT, 255, 0);
	any.text = {term_end(0)};
	write(dir, "ipv6-udp-reset", 0x00, tcp6_packet(17), any);
	image pol6 = nxt_test(1, DFW_ACCEPT, 0, DFW_TF_POLICE);
	pol6.policers = {policer{8000, 1500, 1, 0}};
	write(dir, "ipv6-policed", 0x02, tcp6_packet(), pol6);
	return 0;
}
