// Fuzz target for what the ESP ciphers take from the wire: a packet's
// bytes over any buffer layout, decrypted by one of the encryption rows
// (or AES counter mode). Byte 0 picks the row (bits 0-2) and whether the
// payload is first encrypted (bit 3), byte 1 the IV length, byte 2 the
// key's length, byte 3 the ESP header's offset; then the buffer lengths
// (byte 4 counts them, each one byte), the key, and the packet. Every
// refusal must leave the packet to the caller with its bytes as they
// were; an encryption that succeeds must decrypt back to the bytes it
// started from.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "netipsec/esp_aesctr.h"
#include "netipsec/esp_algorithm.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

void
boot()
{
	host_mbuf_boot();
	arc4_init(nullptr);
}

[[noreturn]] void
fault(const char *what)
{
	(void)what;
	std::abort();
}

const esp_algorithm CTR_ROW = {4, esp_aesctr_mature, 160, 288, "aes-ctr", nullptr,
	esp_aesctr_decrypt, esp_aesctr_encrypt};

mbuf *
chain(const std::vector<uint8_t> &bytes, const std::vector<int> &lens)
{
	mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *last = top;
	if (bytes.size() > size_t(MHLEN))
		m_clget(top, M_DONTWAIT);
	size_t at = 0;
	for (size_t i = 0;; i++) {
		size_t left = bytes.size() - at;
		size_t n = i < lens.size() ? std::min(size_t(lens[i]), left) : left;
		memcpy(last->data, bytes.data() + at, n);
		last->len = int32_t(n);
		at += n;
		if (i >= lens.size())
			break;
		mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		if (bytes.size() - at > size_t(MLEN))
			m_clget(m, M_DONTWAIT);
		last->next = m;
		last = m;
	}
	m_pkthdr(top).len = int32_t(bytes.size());
	return top;
}

std::vector<uint8_t>
bytes_of(mbuf *m)
{
	std::vector<uint8_t> v;
	for (; m != nullptr; m = m->next)
		v.insert(v.end(), m->data, m->data + m->len);
	return v;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 5, 2048))	// a packet fits a cluster
		return 0;
	static const int algs[8] = {2, 3, 7, 6, 8, 11, -1, 3};
	const int alg = algs[data[0] & 7];
	const bool encrypt_first = data[0] & 8;
	const int ivlen = (data[1] & 3) == 3 ? 8 : 4 * (data[1] & 3);
	const size_t keylen = data[2];
	const size_t off = data[3] % 64;
	size_t nbuf = data[4] % 16, at = 5;
	std::vector<int> lens;
	for (; nbuf > 0 && at < size; nbuf--)
		lens.push_back(data[at++]);
	if (size - at < keylen)
		return 0;
	std::vector<uint8_t> blob(4), ivblob(4 + size_t(ivlen), 0x11);
	const uint16_t a = uint16_t(alg < 0 ? 13 : alg), bits = uint16_t(keylen * 8);
	memcpy(&blob[0], &a, 2);
	memcpy(&blob[2], &bits, 2);
	blob.insert(blob.end(), data + at, data + at + keylen);
	at += keylen;
	const uint32_t n = uint32_t(ivlen);
	memcpy(&ivblob[0], &n, 4);
	xform_sa sa{};
	sa.proto = 50;
	sa.key_enc = blob.data();
	sa.key_enc_len = blob.size();
	sa.iv = ivblob.data();
	sa.iv_len = ivblob.size();
	const esp_algorithm *row = alg < 0 ? &CTR_ROW : esp_algorithm_lookup(alg);
	const std::vector<uint8_t> packet(data + at, data + size);
	if (packet.empty())
		return 0;
	mbuf *m = chain(packet, lens);
	const size_t body = off + 8 + size_t(ivlen);
	if (encrypt_first && packet.size() >= body) {
		const size_t plen = packet.size() - body;
		if (row->encrypt(m, off, plen, &sa, row, ivlen) != 0) {
			if (bytes_of(m) != packet)
				fault("a refused encryption changed the packet");
			m_freem(m);
			return 0;
		}
		if (row->decrypt(m, off, &sa, row, ivlen) != 0)
			fault("what was encrypted was not decrypted");
		std::vector<uint8_t> back = bytes_of(m);
		memcpy(back.data() + off + 8, packet.data() + off + 8, size_t(ivlen));
		if (back != packet)
			fault("decryption did not give the payload back");
		m_freem(m);
		return 0;
	}
	if (row->decrypt(m, off, &sa, row, ivlen) != 0) {
		if (bytes_of(m) != packet)
			fault("a refused decryption changed the packet");
	}
	m_freem(m);
	return 0;
}
