#pragma once
// A computation module for the packet paths' tests: the AH ICV is the
// system's own computation, the ESP ICV the SA's authentication row run
// over the bytes, as RFC 4303 defines it.

#include <vector>

#include "netipsec/ah_algorithm.h"
#include "netipsec/ipsec_module.h"
#include "netipsec/paths/ah_icv.h"
#include "sys/mbuf.h"

namespace kernel::testvec {

inline int
test_esp_icv(mbuf *m, size_t off, size_t len, const xform_sa *sa, uint8_t *out)
{
	key_blob k;
	if (!key_blob_read(sa->key_auth, sa->key_auth_len, &k))
		return 22;
	const ah_algorithm *row = ah_algorithm_lookup(k.alg);
	if (row == nullptr)
		return 22;
	std::vector<uint8_t> bytes(len);
	m_copydata(m, int(off), int(len), bytes.data());
	ah_algorithm_state st{};
	if (int e = row->init(&st, sa); e != 0)
		return e;
	row->update(&st, bytes.data(), len);
	row->result(&st, out, size_t(row->sumsiz(sa)));
	return 0;
}

inline const ipsec_module_ops test_module = {nullptr, ah4_calccksum, nullptr, test_esp_icv};

// Installs the module for a test's lifetime.
struct ModuleInstalled {
	ModuleInstalled() { ipsec_module_vector = &test_module; }
	~ModuleInstalled() { ipsec_module_vector = nullptr; }
};

} // namespace kernel::testvec
