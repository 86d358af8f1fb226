// Fuzz target for the CLNP option check: the input is the options part of
// a header. Every option the index records must lie whole inside the
// bytes given, and a result of 0 must mean every triple fitted.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"

using namespace kernel;
using namespace isofuzz;

FUZZ_TARGET(boot, 0, 254)
{
	buffers_back check;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	memcpy(m->data, data, size);
	m->len = int(size);
	m_pkthdr(m).len = int(size);
	clnp_option_index o = {};
	o.cni_er_reason = ER_INVREASON;
	int r = clnp_opt_sanity(m, mtod<const uint8_t *>(m), int(size), &o);
	auto inside = [&](unsigned off, unsigned len) {
		if (off != 0 && (off < 2 || off + len > size))
			fault("an option's place lies outside the bytes");
	};
	inside(o.cni_securep, o.cni_secure_len);
	inside(o.cni_srcrt_s, o.cni_srcrt_len);
	inside(o.cni_recrtp, o.cni_recrt_len);
	inside(o.cni_priorp, 1);
	inside(o.cni_qos_formatp, o.cni_qos_len);
	if (r == 0) {
		size_t at = 0;
		while (at < size) {
			if (at + 2 > size || at + 2 + data[at + 1] > size)
				fault("a triple past the end was accepted");
			at += 2 + data[at + 1];
		}
	}
	m_freem(m);
}
