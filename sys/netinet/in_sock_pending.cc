// Least forms of the socket-side IPv4 operations while they are being
// built: no control data, no options, no multicast. Each owner replaces
// its block here with the real one.

#include "netinet/ip_control.h"

#include "netinet/in_pcb.h"

#include "sys/errno.h"

namespace kernel {

void ip_savecontrol(inpcb *, mbuf **control, const uint8_t *, mbuf *) { *control = nullptr; }

void parse_mtag_to_cmsg(mbuf **, mbuf *) {}

int
ip_parsecontrol(mbuf *, uint16_t *, uint32_t *, uint32_t *, int, int *src_given, uint32_t *,
    int *nh_given, uint32_t *, mbuf **, const uint8_t **, inpcb *, uint8_t *)
{
	if (src_given != nullptr)
		*src_given = 0;
	if (nh_given != nullptr)
		*nh_given = 0;
	return 0;
}

int parse_cmsg_to_mtag(mbuf *, mbuf *, const uint8_t *, int) { return 0; }

int ip_checkoptions(const uint8_t *, const uint8_t *) { return EINVAL; }

int ip_checkopts(const uint8_t *) { return EINVAL; }

mbuf *ip_saveoptions(const uint8_t *, const uint8_t *, mbuf *, int, int) { return nullptr; }

// Only the multicast options are served until the options land; they
// go to the multicast layer as the full form sends them.
int
ip_ctloutput(socket *so, sockopt *sopt)
{
	inpcb *pcb = so != nullptr ? sotoinpcb(so) : nullptr;
	if (pcb == nullptr || sopt->sopt_dir != SOPT_SET)
		return ENOPROTOOPT;
	switch (sopt->sopt_name) {
	case 9: case 12: case 13: case 101: case 102: case 103:
		return ip_setmoptions(sopt, pcb, &pcb->inp_moptions);
	default:
		return ENOPROTOOPT;
	}
}

ip_ra_handler_t ip_recv_ra_pkt[256];

} // namespace kernel
