/*
 * The floor of a FastCGI responder, for bench/fcgi_bench.py: as little work
 * and as few system calls as a responder can do. It reads each request's
 * records only far enough to find the request's id, its keep-connection flag
 * and the end of its body, which it drops, and answers every request with the
 * same page (the file named by its first argument) in one send together with
 * the end of the request. The listening socket is its standard input, as a
 * FastCGI server passes it; several copies may share it.
 *
 * A connection is read at once when it is accepted (the web server sends the
 * request right after it connects), so a connection that is closed after its
 * answer costs accept4, recv, send and close; a kept one joins the epoll set
 * and costs recv and send a request, with epoll_wait shared by the requests
 * that one wake-up finds.
 *
 *   fcgi_floor PAGE_FILE < listening-socket
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#define INBOX (256 * 1024)
#define MAX_CONNECTIONS 4096

struct peer {
    uint8_t header[8];
    unsigned have;    /* header bytes collected */
    uint32_t skip;    /* content and padding of the record still to come */
    uint8_t begin[8]; /* BEGIN_REQUEST's content */
    unsigned begin_have;
    int in_begin;
    uint16_t id;
    int keep;
    int done; /* the empty STDIN record came */
    int watched;
};

static struct peer peers[MAX_CONNECTIONS];
static uint8_t inbox[INBOX];
static uint8_t answer[70000];
static size_t answer_size;
static size_t page_at; /* where the request id goes, in three headers */

static void put_header(uint8_t* h, uint8_t type, uint16_t id, uint16_t length)
{
    h[0] = 1;
    h[1] = type;
    h[2] = (uint8_t)(id >> 8);
    h[3] = (uint8_t)id;
    h[4] = (uint8_t)(length >> 8);
    h[5] = (uint8_t)length;
    h[6] = 0;
    h[7] = 0;
}

/* Takes `n` bytes of the peer's records; the request is whole once `done`. */
static void take(struct peer* p, const uint8_t* b, size_t n)
{
    while (n > 0) {
        if (p->skip > 0) {
            size_t k = n < p->skip ? n : p->skip;
            if (p->in_begin) {
                while (p->begin_have < 8 && k > 0) {
                    p->begin[p->begin_have++] = *b++;
                    --n;
                    --k;
                    --p->skip;
                }
                if (p->begin_have == 8) {
                    p->keep = p->begin[2] & 1;
                    p->in_begin = 0;
                }
                continue;
            }
            b += k;
            n -= k;
            p->skip -= (uint32_t)k;
            continue;
        }
        while (p->have < 8 && n > 0) {
            p->header[p->have++] = *b++;
            --n;
        }
        if (p->have < 8)
            return;
        p->have = 0;
        const uint8_t type = p->header[1];
        const uint32_t length = ((uint32_t)p->header[4] << 8) | p->header[5];
        p->skip = length + p->header[6];
        if (type == 1) {
            p->id = (uint16_t)((p->header[2] << 8) | p->header[3]);
            p->in_begin = 1;
            p->begin_have = 0;
        } else if (type == 5 && length == 0) {
            p->done = 1;
        }
    }
}

static int answer_peer(int fd, struct peer* p)
{
    /* The three headers that carry the id: STDOUT with the page, the empty
     * STDOUT, END_REQUEST. */
    const uint16_t id = p->id;
    answer[2] = answer[page_at + 2] = answer[page_at + 8 + 2] = (uint8_t)(id >> 8);
    answer[3] = answer[page_at + 3] = answer[page_at + 8 + 3] = (uint8_t)id;
    size_t sent = 0;
    while (sent < answer_size) {
        const ssize_t r = send(fd, answer + sent, answer_size - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += (size_t)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        return 0;
    }
    p->done = 0;
    return 1;
}

/* Reads what the peer sent and answers a whole request; 0 when the
 * connection ended (closed here). */
static int serve(int ep, int fd)
{
    struct peer* p = &peers[fd];
    for (;;) {
        const ssize_t r = recv(fd, inbox, sizeof inbox, 0);
        if (r > 0) {
            take(p, inbox, (size_t)r);
            if (!p->done)
                continue;
            if (!answer_peer(fd, p) || !p->keep) {
                close(fd);
                return 0;
            }
            if (!p->watched) {
                struct epoll_event e = {.events = EPOLLIN, .data.fd = fd};
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
                p->watched = 1;
            }
            return 1;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == EAGAIN) {
            if (!p->watched) {
                struct epoll_event e = {.events = EPOLLIN, .data.fd = fd};
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
                p->watched = 1;
            }
            return 1;
        }
        close(fd);
        return 0;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: fcgi_floor PAGE_FILE < listening-socket\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f)
        return 2;
    static const char head[] = "Content-Type: text/html; charset=Shift_JIS\r\n\r\n";
    const size_t head_size = sizeof head - 1;
    memcpy(answer + 8, head, head_size);
    const size_t page = fread(answer + 8 + head_size, 1, 60000, f);
    fclose(f);
    const size_t content = head_size + page;
    put_header(answer, 6, 1, (uint16_t)content);
    page_at = 8 + content;
    put_header(answer + page_at, 6, 1, 0);
    put_header(answer + page_at + 8, 3, 1, 8);
    memset(answer + page_at + 16, 0, 8); /* application status 0, REQUEST_COMPLETE */
    answer_size = page_at + 24;

    /* The socket is shared: a connection another copy took leaves accept4
     * with EAGAIN instead of waiting for the next one. */
    const int listener = 0;
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event e = {.events = EPOLLIN | EPOLLEXCLUSIVE, .data.fd = listener};
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, listener, &e) < 0)
        return 2;
    struct epoll_event ready[256];
    for (;;) {
        const int n = epoll_wait(ep, ready, 256, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                const int c = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                if (c >= MAX_CONNECTIONS) {
                    close(c);
                    continue;
                }
                memset(&peers[c], 0, sizeof peers[c]);
                serve(ep, c);
                continue;
            }
            serve(ep, fd);
        }
    }
}
