// Fuzz target for the TCP option parser. Byte 0: bit 0 SYN context, bit 1
// a control block (its timestamp clock offset from byte 1); the rest is
// the option area, copied to a buffer of exactly its size so that a read
// past it is caught. Whatever the bytes, the parse stays inside them,
// sets only known flags with values in their ranges, never copies more
// than the digest area, copies the key-chain MAC it took, and leaves the
// option bytes as they were.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netinet/tcp/tcp_var.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "tcp_options_fuzz: %s\n", what);
		std::abort();
	}
}

} // namespace

FUZZ_TARGET(nullptr, 2, 2 + 64)
{
	const int syn = data[0] & 1;
	tcpcb tp = {};
	tp.ts_delta = uint32_t(data[1]) << 24;
	const size_t n = size - 2;
	uint8_t *opts = static_cast<uint8_t *>(std::malloc(n == 0 ? 1 : n));
	std::memcpy(opts, data + 2, n);
	tcpopt to;
	std::memset(&to, 0x5a, sizeof to);
	tcp_dooptions(&to, opts, int(n), syn, (data[0] & 2) ? &tp : nullptr);

	const uint32_t known = TOF_TS | TOF_MSS | TOF_SCALE | TOF_SIGNATURE | TOF_SACK | TOF_AUTH;
	check((to.to_flags & ~known) == 0, "unknown flag");
	check(syn || (to.to_flags & (TOF_MSS | TOF_SCALE | TOF_SACK)) == 0, "SYN option outside SYN");
	check(to.to_wscale <= TCP_MAX_WINSHIFT, "window scale above 14");
	check(to.to_digest_len <= sizeof to.to_digest, "digest longer than its area");
	if (to.to_nsacks != 0) {
		check(to.to_sacks >= opts + 2 && to.to_sacks + 8 * to.to_nsacks <= opts + n,
		    "SACK blocks outside the options");
	}
	check(std::memcmp(opts, data + 2, n) == 0, "option area written");
	// Both options share the one digest area: with a signature too, the
	// area holds whichever came last, and such a segment fails either
	// check.
	if ((to.to_flags & TOF_AUTH) && !(to.to_flags & TOF_SIGNATURE)) {
		// The copy is the MAC of an option with that key id and length.
		bool found = false;
		for (size_t i = 0; i + 3 <= n && !found; i++)
			found = opts[i] == TCPOPT_AUTH && opts[i + 1] == to.to_digest_len + 3 &&
			    opts[i + 2] == to.to_keyid && i + 3 + to.to_digest_len <= n &&
			    std::memcmp(opts + i + 3, to.to_digest, to.to_digest_len) == 0;
		check(found, "key-chain MAC not the option's");
	}
	std::free(opts);
}
