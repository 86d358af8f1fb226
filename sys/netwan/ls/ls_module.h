#pragma once
// The link-services and multilink media modules.

#include "sys/module.h"

namespace kernel {

struct ifd;
struct if_pfe_msg_entry;

// The IF-management subtypes each module answers (a zero entry ends
// them): the statistics of bundle units and the PIC's global errors.
inline constexpr int LS_MSG_BLOCK_LEN = 6;
extern const if_pfe_msg_entry if_pfe_ls_msg_block[LS_MSG_BLOCK_LEN];
extern const if_pfe_msg_entry if_pfe_ml_msg_block[LS_MSG_BLOCK_LEN];

// The creators of "ls" and "lsq" devices and of "ml-" devices: the WAN
// layer's devices, answering the multilink statistics.
[[nodiscard]] int if_pfe_ls_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
[[nodiscard]] int if_pfe_ml_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// Module load: the creators of the module's names and its IF-management
// subtypes; 0, or the error of a record refused.
[[nodiscard]] int if_pfe_ls_attach();
[[nodiscard]] int if_pfe_ml_attach();
int if_pfe_ls_modevent(module_t, int event, void *);
int if_pfe_ml_modevent(module_t, int event, void *);

} // namespace kernel
