/*
 * Converts between byte vectors and the notation test vectors are written in: a test decodes its
 * key and message here, runs the algorithm, and compares the output as a lowercase hex string.
 */
#pragma once
// Test vectors as the standards print them: hex strings and text.

#include <string>
#include <vector>

#include "sys/types.h"

namespace kernel::testvec {

inline std::vector<uint8_t>
hex(const std::string &s)
{
	std::vector<uint8_t> v;
	std::string digits;
	for (char c : s)
		if (c != ' ')
			digits += c;
	// Digits are taken in pairs, so "0b c" gives the one byte 0x0b and the unpaired c is dropped.
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		v.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
	return v;
}

inline std::vector<uint8_t>
text(const std::string &s)
{
	return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::vector<uint8_t>
fill(size_t n, uint8_t b)
{
	return std::vector<uint8_t>(n, b);
}

inline std::string
tohex(const uint8_t *p, size_t n)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += d[p[i] >> 4];
		s += d[p[i] & 15];
	}
	return s;
}

inline std::string
tohex(const std::vector<uint8_t> &v)
{
	return tohex(v.data(), v.size());
}

} // namespace kernel::testvec
