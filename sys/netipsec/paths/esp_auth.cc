// The ESP ICV over the chain, buffer by buffer.

#include "netipsec/paths/esp_auth.h"

#include "netipsec/ah_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/xform.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Computes an ESP ICV by checking the requested range and the SA, walking to the buffer that holds
// the start offset, and streaming the range through the authentication row's init, update and
// result.
constexpr size_t AH_MAXSUMSIZE = 16;

} // namespace

int
esp_auth(mbuf *m, size_t off, size_t len, const xform_sa *sa, uint8_t *out)
{
	const size_t pktlen = size_t(m_pkthdr(m).len);
	if (pktlen < off) {
		ipseclog(LOG_DEBUG, "esp_auth: mbuf length < skip\n");
		return EINVAL;
	}
	// The test above guarantees off <= pktlen, so this unsigned subtraction cannot wrap, whereas
	// off + len could.
	if (pktlen - off < len) {
		ipseclog(LOG_DEBUG, "esp_auth: mbuf length < skip + length\n");
		return EINVAL;
	}
	if (len % 4 != 0) {
		ipseclog(LOG_ERR, "esp_auth: length is not multiple of 4\n");
		return EINVAL;
	}
	if (sa == nullptr) {
		ipseclog(LOG_DEBUG, "esp_auth: NULL SA passed\n");
		return EINVAL;
	}
	key_blob k;
	const ah_algorithm *row =
	    key_blob_read(sa->key_auth, sa->key_auth_len, &k) ? ah_algorithm_lookup(k.alg) : nullptr;
	if (row == nullptr) {
		ipseclog(LOG_ERR, "esp_auth: unsupported algorithm.\n");
		return 1;
	}
	const size_t siz4 = (size_t(row->sumsiz(sa)) + 3) & ~size_t(3);
	if (siz4 > AH_MAXSUMSIZE) {
		ipseclog(LOG_DEBUG, "esp_auth: AH_MAXSUMSIZE is too small: siz=%lu\n",
		    (unsigned long)siz4);
		return EINVAL;
	}
	mbuf *n = m;
	// Leaves off relative to buffer n: with buffers of 40 and 100 bytes, offset 48 becomes 8 in
	// the second.
	while (n != nullptr && off >= size_t(n->len)) {
		off -= size_t(n->len);
		n = n->next;
	}
	ah_algorithm_state st{};
	if (int e = row->init(&st, sa); e != 0)
		return e;
	// Only the first buffer starts at off; later ones are read from their beginning.
	for (; len > 0; n = n->next, off = 0) {
		if (n == nullptr)
			panic("mbuf chain?");
		const size_t take = size_t(n->len) - off < len ? size_t(n->len) - off : len;
		row->update(&st, reinterpret_cast<const uint8_t *>(n->data) + off, take);
		len -= take;
	}
	uint8_t sum[AH_MAXSUMSIZE] = {};
	// The result goes to a local buffer first, so out is written only on success.
	row->result(&st, sum, sizeof sum);
	memcpy(out, sum, siz4);
	return 0;
}

} // namespace kernel
