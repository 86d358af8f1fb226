// Reading the SA's blobs.

#include "netipsec/xform.h"

#include "sys/systm.h"

namespace kernel {

// Checks the length a blob states against the bytes present before giving out a pointer into that
// same blob; on false the outputs are left untouched.
bool
key_blob_read(const uint8_t *blob, size_t len, key_blob *out)
{
	if (blob == nullptr || len < 4)
		return false;
	uint16_t alg, bits;
	memcpy(&alg, blob, 2);
	memcpy(&bits, blob + 2, 2);
	if (len - 4 < size_t(bits / 8))
		return false;
	*out = {alg, bits, blob + 4};
	return true;
}

bool
xform_sa_iv(const xform_sa *sa, uint8_t **iv, uint32_t *len)
{
	if (sa->iv == nullptr || sa->iv_len < 4)
		return false;
	uint32_t n;
	memcpy(&n, sa->iv, 4);
	// The subtraction cannot wrap, since iv_len is at least 4 here.
	if (sa->iv_len - 4 < n)
		return false;
	*iv = sa->iv + 4;
	*len = n;
	return true;
}

} // namespace kernel
