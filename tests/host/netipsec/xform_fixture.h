#pragma once
// SAs for the transforms' tests: key and IV blobs built as the SA
// database holds them.

#include <cstring>
#include <string>
#include <vector>

#include "../crypto/hexbytes.h"
#include "machine/host_console.h"
#include "netipsec/xform.h"
#include "sys/cons.h"

namespace kernel::testvec {

// {u16 algorithm, u16 bits, key}; bits defaults to the key's.
inline std::vector<uint8_t>
key_blob_of(uint16_t alg, const std::vector<uint8_t> &key, int bits = -1)
{
	uint16_t b = uint16_t(bits < 0 ? key.size() * 8 : size_t(bits));
	std::vector<uint8_t> v(4);
	memcpy(&v[0], &alg, 2);
	memcpy(&v[2], &b, 2);
	v.insert(v.end(), key.begin(), key.end());
	return v;
}

inline std::vector<uint8_t>
iv_blob_of(const std::vector<uint8_t> &iv)
{
	uint32_t n = uint32_t(iv.size());
	std::vector<uint8_t> v(4);
	memcpy(&v[0], &n, 4);
	v.insert(v.end(), iv.begin(), iv.end());
	return v;
}

// An SA owning its blobs.
struct TestSa {
	std::vector<uint8_t> auth, enc, iv;
	xform_sa sa{};

	explicit TestSa(uint8_t proto, std::vector<uint8_t> auth_blob = {},
	    std::vector<uint8_t> enc_blob = {}, std::vector<uint8_t> iv_blob = {})
	    : auth(std::move(auth_blob)), enc(std::move(enc_blob)), iv(std::move(iv_blob))
	{
		sa.proto = proto;
		if (!auth.empty()) {
			sa.key_auth = auth.data();
			sa.key_auth_len = auth.size();
		}
		if (!enc.empty()) {
			sa.key_enc = enc.data();
			sa.key_enc_len = enc.size();
		}
		if (!iv.empty()) {
			sa.iv = iv.data();
			sa.iv_len = iv.size();
		}
	}
};

// Clears the recorded console, attaching it first.
inline void
console_clear()
{
	static bool attached;
	if (!attached)
		cninit();
	attached = true;
	host_console_clear();
}

inline bool
console_has(const std::string &s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

} // namespace kernel::testvec
