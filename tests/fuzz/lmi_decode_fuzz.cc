// Fuzz target for the LMI receive side (ANSI T1.617 Annex D and ITU-T
// Q.933 Annex A): the input is a run of messages from the peer, each a
// length byte and that many bytes, fed to one device state over a tree of
// DLCIs, with a poll or a watch between them as the selector byte says.
// Checks: every answer the state sends is a whole message of its type no
// longer than its DLCIs' full status; the sequences never take 0 after
// a poll; DLCIs change only by the procedures (each call seen).

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netwan/fr/fr_lmi.h"

using namespace kernel;

namespace {

constexpr int NDLCI = 5;
fr_dlci nodes[NDLCI];
fr_dlci *root;
uint8_t role, flags_word;
uint32_t sends, changes;
const fr_lmi_template *tmpl;

fr_lmi_env
env()
{
	return {nullptr,
	    [](void *) { return role; },
	    [](void *) { return uint32_t(flags_word); },
	    [](void *, bool down) { flags_word = uint8_t(down ? flags_word | 0x8 : flags_word & ~0x8); },
	    [](void *) { return root; },
	    [](void *, fr_dlci *n, bool active) {
		    if (n < nodes || n >= nodes + NDLCI)
			    abort();
		    changes++;
		    n->dn_flags = uint16_t(active ? n->dn_flags | FR_DLCI_ACTIVE :
			n->dn_flags & ~FR_DLCI_ACTIVE);
	    },
	    [](void *, fr_dlci *n) { return uint8_t(n->dn.dn_dlci & 0x00400000 ? 0x80 : 0x82); },
	    [](void *, const uint8_t *p, uint32_t len) {
		    sends++;
		    if (len < tmpl->hdrlen || len > tmpl->hdrlen + 5u * NDLCI ||
			p[0] != 0 || p[1] != 1 || p[2] != 3 || p[3] != 8)
			    abort();
		    return 0;
	    },
	    [] { return 7u; }};
}

void
build()
{
	const uint32_t dlcis[NDLCI] = {16, 17, 500, 1023, 100};
	for (int i = 0; i < NDLCI; i++) {
		nodes[i].dn.dn_dlci = fr_dlci_key_of(dlcis[i]);
		fr_tree_insert(&root, &nodes[i]);
	}
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	const uint8_t sel = data[0];
	role = uint8_t(sel & 0x3);
	flags_word = uint8_t(sel & 0x8);
	fr_ifd_state s = {};
	fr_lmi_reset(&s, role & FR_ROLE_DCE);
	const uint8_t ka[8] = {3, 4, 15, uint8_t(sel >> 4), 3, 4, 10,
	    uint8_t(sel & 0x4 ? FR_LMI_ITU : FR_LMI_ANSI)};
	(void)fr_lmi_config_dte(&s, ka, false, false);
	(void)fr_lmi_config_dce(&s, ka, false);
	tmpl = s.tmpl;
	const fr_lmi_env e = env();
	for (auto &n : nodes)
		n.dn_flags = FR_DLCI_ACTIVE;
	size_t at = 1;
	int step = 0;
	while (at < size) {
		const size_t len = data[at++];
		const size_t take = len < size - at ? len : size - at;
		static uint8_t msg[256];
		memcpy(msg, data + at, take);
		fr_lmi_receive(&s, e, msg, uint32_t(take));
		at += take;
		if ((sel >> (step++ % 8)) & 1) {
			fr_lmi_dte_poll(&s, e);
			if (!(role & FR_ROLE_NOKA) && s.dte_seq == 0)
				abort();
		} else {
			fr_lmi_dce_watch(&s, e);
		}
	}
	if (s.stats.other_sent > s.sent)
		abort();
}
