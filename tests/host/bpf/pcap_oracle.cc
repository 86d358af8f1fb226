/*
 * Lets tests compile filter expressions with libpcap and run programs through its interpreter.
 * Instructions cross between oracle_insn and libpcap's bpf_insn as raw bytes, so both must have
 * the same layout.
 */
#include "pcap_oracle.h"

#include <pcap/pcap.h>

#include <cstring>

static_assert(sizeof(oracle_insn) == sizeof(bpf_insn));

bool
oracle_compile(const char *expr, std::vector<oracle_insn> *out, std::string *err)
{
	pcap_t *p = pcap_open_dead(DLT_EN10MB, 65535);
	if (p == nullptr) {
		*err = "pcap_open_dead failed";
		return false;
	}
	bpf_program prog{};
	bool ok = pcap_compile(p, &prog, expr, 1, PCAP_NETMASK_UNKNOWN) == 0;
	if (ok) {
		out->resize(prog.bf_len);
		std::memcpy(out->data(), prog.bf_insns, prog.bf_len * sizeof(bpf_insn));
		// Frees libpcap's own instruction array, so the copy into out has to come first.
		pcap_freecode(&prog);
	} else {
		*err = pcap_geterr(p);
	}
	// pcap_geterr points into p, so *err takes its copy before this close.
	pcap_close(p);
	return ok;
}

uint32_t
oracle_filter(const std::vector<oracle_insn> &prog, const uint8_t *pkt, uint32_t wirelen,
    uint32_t caplen)
{
	bpf_program bp{};
	bp.bf_len = static_cast<u_int>(prog.size());
	bp.bf_insns = reinterpret_cast<bpf_insn *>(const_cast<oracle_insn *>(prog.data()));
	pcap_pkthdr h{};
	h.caplen = caplen;
	h.len = wirelen;
	return static_cast<uint32_t>(pcap_offline_filter(&bp, &h, pkt));
}
