#pragma once
// Protocol switches and the user-request table: how a protocol family's
// protocols plug into the socket layer.

#include "sys/types.h"

namespace kernel {

struct domain;
struct mbuf;
struct sockaddr;
struct socket;
struct sockopt;
struct stat;
struct thread;
struct uio;
struct ucred;

// Switch flags.
enum : uint16_t {
	PR_ATOMIC = 0x01,	// each send is one record
	PR_ADDR = 0x02,		// addresses travel with the data
	PR_CONNREQUIRED = 0x04,
	PR_WANTRCVD = 0x08,	// told when data was read
	PR_RIGHTS = 0x10,	// passes access rights
	PR_IMPLOPCL = 0x20,	// opens and closes implicitly on send
	PR_LASTHDR = 0x40,
};

// A free slot a loadable protocol may take.
inline constexpr uint16_t PROTO_SPACER = 32767;

struct pr_usrreqs {
	void *__Break[2];	// reserved, never read
	int (*pru_abort)(socket *so);
	int (*pru_accept)(socket *so, sockaddr **nam);
	int (*pru_attach)(socket *so, int proto, thread *td);
	int (*pru_bind)(socket *so, sockaddr *nam, thread *td);
	int (*pru_connect)(socket *so, sockaddr *nam, thread *td);
	int (*pru_connect2)(socket *so1, socket *so2);
	int (*pru_control)(socket *so, u_long cmd, caddr_t data, void *ifl, thread *td);
	int (*pru_detach)(socket *so);
	int (*pru_disconnect)(socket *so);
	int (*pru_listen)(socket *so, thread *td);
	int (*pru_peeraddr)(socket *so, sockaddr **nam);
	int (*pru_rcvd)(socket *so, int flags);
	int (*pru_rcvoob)(socket *so, mbuf *m, int flags);
	int (*pru_send)(socket *so, int flags, mbuf *m, sockaddr *addr, mbuf *control,
	    thread *td);
	int (*pru_sense)(socket *so, stat *sb);
	int (*pru_shutdown)(socket *so);
	int (*pru_sockaddr)(socket *so, sockaddr **nam);
	int (*pru_sosend)(socket *so, sockaddr *addr, uio *uio, mbuf *top, mbuf *control,
	    int flags, thread *td);
	int (*pru_soreceive)(socket *so, sockaddr **paddr, uio *uio, mbuf **mp0,
	    mbuf **controlp, int *flagsp);
	int (*pru_sopoll)(socket *so, int events, ucred *cred, thread *td);
	void (*pru_sosetlabel)(socket *so);
};
static_assert(sizeof(pr_usrreqs) == 23 * 4);

struct protosw {
	uint16_t pr_type;	// socket type; 0 for the family entry and spacers
	domain *pr_domain;
	uint16_t pr_protocol;
	uint16_t pr_flags;
	void (*pr_input)(mbuf *m, int off);
	int (*pr_output)(mbuf *m, socket *so);
	void (*pr_ctlinput)(int cmd, sockaddr *sa, void *arg);
	int (*pr_ctloutput)(socket *so, sockopt *sopt);
	void *pr_ousrreq;	// always null
	void (*pr_init)();
	void (*pr_fasttimo)();	// every 200 ms
	void (*pr_slowtimo)();	// every 500 ms
	void (*pr_drain)();	// low memory
	struct pr_usrreqs *pr_usrreqs;
};
static_assert(offsetof(protosw, pr_domain) == 4);
static_assert(offsetof(protosw, pr_protocol) == 8);
static_assert(offsetof(protosw, pr_input) == 12);
static_assert(sizeof(protosw) == 52);

extern pr_usrreqs nousrreqs;

int pru_abort_notsupp(socket *so);
int pru_accept_notsupp(socket *so, sockaddr **nam);
int pru_attach_notsupp(socket *so, int proto, thread *td);
int pru_bind_notsupp(socket *so, sockaddr *nam, thread *td);
int pru_connect_notsupp(socket *so, sockaddr *nam, thread *td);
int pru_connect2_notsupp(socket *so1, socket *so2);
int pru_control_notsupp(socket *so, u_long cmd, caddr_t data, void *ifl, thread *td);
int pru_detach_notsupp(socket *so);
int pru_disconnect_notsupp(socket *so);
int pru_listen_notsupp(socket *so, thread *td);
int pru_peeraddr_notsupp(socket *so, sockaddr **nam);
int pru_rcvd_notsupp(socket *so, int flags);
int pru_rcvoob_notsupp(socket *so, mbuf *m, int flags);
int pru_send_notsupp(socket *so, int flags, mbuf *m, sockaddr *addr, mbuf *control,
    thread *td);
int pru_sense_null(socket *so, stat *sb);
int pru_shutdown_notsupp(socket *so);
int pru_sockaddr_notsupp(socket *so, sockaddr **nam);
int pru_sosend_notsupp(socket *so, sockaddr *addr, uio *uio, mbuf *top, mbuf *control,
    int flags, thread *td);
int pru_soreceive_notsupp(socket *so, sockaddr **paddr, uio *uio, mbuf **mp0,
    mbuf **controlp, int *flagsp);
int pru_sopoll_notsupp(socket *so, int events, ucred *cred, thread *td);
void pru_sosetlabel_null(socket *so);

// The socket layer's generic send, receive and poll, the defaults of a
// request table.
int sosend(socket *so, sockaddr *addr, uio *uio, mbuf *top, mbuf *control, int flags,
    thread *td);
int soreceive(socket *so, sockaddr **paddr, uio *uio, mbuf **mp0, mbuf **controlp,
    int *flagsp);
int sopoll(socket *so, int events, ucred *cred, thread *td);

void protosw_init(protosw *pr);
protosw *pffindtype(int family, int type);
protosw *pffindproto(int family, int protocol, int type);
[[nodiscard]] int pf_proto_register(int family, protosw *npr);
[[nodiscard]] int pf_proto_unregister(int family, int protocol, int type);
void pfctlinput(int cmd, sockaddr *sa);
void pfctlinput2(int cmd, sockaddr *sa, void *ctlparam);

} // namespace kernel
