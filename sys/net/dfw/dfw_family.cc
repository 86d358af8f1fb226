// A family's filter run and what its verdict does to the packet.

#include "net/dfw/dfw_family.h"

#include "net/bpf/bpfdesc.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "sys/mbuf.h"

namespace kernel {

int
dfw_family_match(const dfw_family *fam, uint16_t filter, mbuf *m, iff *f,
    dfw_fam_result *result, int output)
{
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, filter));
	if (e == nullptr || e->dfw_dph == nullptr)
		return DFW_FAM_ACCEPT;
	const dfw_program_header *h = e->dfw_dph;
	const uint32_t version = h->dph_version >> 4;
	// Later layouts, and images kept only for the forwarding engines
	// (never validated for running), are not run here.
	if (version >= fam->nlayouts || h->dph_flavor == DFW_FLAVOR_RELAY)
		return DFW_FAM_ACCEPT;
	uint8_t F[DFW_FAM_KEY_MAX], key[DFW_FAM_KEY_MAX];
	int hlen = 0;
	// A program validated for another family's key would read past the
	// key, and a packet without a whole header cannot be judged: both
	// fail closed.
	if (h->dph_keykind != fam->keykind || fam->fields(m, f, output, F, &hlen) != 0)
		return DFW_FAM_DISCARD;
	const uint32_t n = dfw_map_key(fam->layouts, fam->nlayouts, version, F, key, fam->key_max);
	if (n != dfw_key_length(h))
		return DFW_FAM_DISCARD;
	uint8_t code = 0;
	int sample = 0;
	dfw_ri_out ri = {0, nullptr};
	const int v = dfw_match(filter, h, n, key, fam->fields_len, F, fam->police, fam->alert,
	    fam->dialer, &code, f != nullptr ? f->iff_ifl : nullptr,
	    result != nullptr ? &ri : nullptr, output, &sample);
	if (version == fam->sample_version && sample == 1) {
		// Without memory the packet simply goes untagged.
		if (m_tag *t = m_tag_alloc(0, fam->sample_tag, 0, M_DONTWAIT); t != nullptr)
			m_tag_prepend(m, t);
	}
	if (v == DFW_ACCEPT)
		return DFW_FAM_ACCEPT;
	if (v == DFW_ROUTE && result != nullptr) {
		result->kind = 1;
		result->name = ri.name;
		result->namelen = ri.name != nullptr ? ri.len : 0;
		return DFW_FAM_INSTANCE;
	}
	if (ifd_local.ifd_bpf != nullptr)
		bpf_ifdmtap(&ifd_local, m, 1);
	if (v != DFW_REJECT)
		return DFW_FAM_DISCARD;
	if (code != DFW_REJECT_TCP_RESET || !fam->reset(m, F, hlen))
		fam->unreachable(m, code);
	return DFW_FAM_REJECTED;
}

dfw_input_outcome
dfw_input_outcome_of(int verdict, const dfw_fam_result &res, int af_rt, rtb **t)
{
	switch (verdict) {
	case DFW_FAM_ACCEPT:
		return DFW_INPUT_PASS;
	case DFW_FAM_REJECTED:
		return DFW_INPUT_CONSUMED;
	case DFW_FAM_INSTANCE:
		if (res.kind != 1 || res.name == nullptr)
			return DFW_INPUT_DROP;
		*t = rt_table_name_find(af_rt, int(res.namelen), res.name);
		return *t != nullptr ? DFW_INPUT_PASS : DFW_INPUT_DROP;
	default:
		return DFW_INPUT_DROP;
	}
}

} // namespace kernel
