#pragma once
// libpcap as an outside oracle: its compiler and its own interpreter,
// behind plain types so that no libpcap header meets the kernel's names.

#include <cstdint>
#include <string>
#include <vector>

struct oracle_insn {
	uint16_t code;
	uint8_t jt;
	uint8_t jf;
	uint32_t k;
};

// Compiles a filter expression for Ethernet captures; false with the
// compiler's message in *err when it refuses.
bool oracle_compile(const char *expr, std::vector<oracle_insn> *out, std::string *err);

// Runs a program through libpcap's interpreter (pcap_offline_filter).
uint32_t oracle_filter(const std::vector<oracle_insn> &prog, const uint8_t *pkt,
    uint32_t wirelen, uint32_t caplen);
