#pragma once
// The TTP path's own decisions, apart for the tests.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct m_tag;
struct if_pfe_ttp_params;

// Memory shedding of received packets by priority: true drops.
bool if_pfe_ttp_shed(uint8_t prio, uint32_t free_clusters, uint32_t low, uint32_t medium);
// Backup and upgrade gating of a unit's traffic.
bool if_pfe_ttp_unit_passes(const ifl *l, bool lcc_master_mc, bool master, bool upgrading);
// The four rewrite bytes of queued PICs (plp 1: loss priority set).
void if_pfe_ttp_qpic_plp_fill(const if_pfe_ttp_params *p, const ifl *l, int plp, uint8_t *dst);
// A device frame's rewrite bytes (the parameters' rewrite length of them).
void if_pfe_ttp_rewrite_fill(const ifd *d, const if_pfe_ttp_params *p, const ifl *l, bool plp,
    uint8_t *dst);
// The platform's forwarding-engine tag hooks (the TTP socket's tag routines
// on the platforms that tag locally sent packets, none elsewhere): the
// packet's tag, with its length in *len when it is one to send, and its
// copy behind the TTP header given the TTP length.
extern m_tag *(*ttp_platform_dependent_find_pfe_tag)(mbuf *m, int, int *len);
extern int (*ttp_platform_dependent_copy_pfe_tag)(mbuf *m, uint8_t *dst, m_tag *t,
    int taglen, int, int ttp_len);
// Installs or clears the tag hooks by the product type, when the listener starts.
void if_pfe_ttp_tag_hooks_init();

} // namespace kernel
