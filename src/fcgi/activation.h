/*
 * Socket activation: the listening socket a service manager hands a
 * responder it started (LISTEN_FDS and LISTEN_PID, the socket at descriptor
 * 3) is moved to standard input, where a FastCGI server puts it, so that the
 * adapter finds it as it finds spawn-fcgi's.
 */
#ifndef FORMGATE_FCGI_ACTIVATION_H
#define FORMGATE_FCGI_ACTIVATION_H

namespace formgate_fcgi {

/*
 * When the environment says that this very process was handed a listening
 * socket (LISTEN_PID is its process id and LISTEN_FDS at least 1) and
 * descriptor 3 is a listening socket, makes it standard input, closes
 * descriptor 3 and removes LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES from the
 * environment, so that neither a child process nor a second call takes it
 * again. Returns true when it moved a socket. Further sockets (LISTEN_FDS
 * above 1) are left as they are.
 */
bool AdoptActivatedSocket();

} // namespace formgate_fcgi

#endif
