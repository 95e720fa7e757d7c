/*
 * The floor of a FastCGI responder that takes a request body: it reads what
 * the web server sends in blocks of BLOCK bytes, finds the records' headers
 * and drops every byte of the body, then answers with the body's length. No
 * request parsing, no copy, no file: what nginx and the socket between them
 * cost, which no responder that does more can beat. With FOLDER, each
 * request's body (the whole of it, multipart framing and all) is written
 * into an unnamed file there as it comes, one writev of the received
 * block's pieces at a time, with no copy of its own: the floor of a
 * responder that saves an upload.
 *
 *   fcgi_drain SOCKET [PROCESSES [BLOCK [FOLDER]]]   (1 process, 1 MiB blocks)
 *
 * PROCESSES processes accept on the one unix socket; each serves one
 * connection at a time, its requests one after another while the web
 * server keeps it (FCGI_KEEP_CONN).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static size_t block = 1 << 20;
static const char* folder = NULL;

/* The body's pieces in the block last received, for one writev. */
#define PIECES 256
static struct iovec pieces[PIECES];
static int piece_count = 0;
static int file = -1;

static void flush_pieces(void)
{
    if (piece_count > 0 && file >= 0 && writev(file, pieces, piece_count) < 0)
        perror("fcgi_drain: writev");
    piece_count = 0;
}

static void keep_piece(unsigned char* p, size_t n)
{
    if (!folder || n == 0)
        return;
    if (file < 0)
        file = open(folder, O_TMPFILE | O_RDWR, 0600);
    if (piece_count == PIECES)
        flush_pieces();
    pieces[piece_count].iov_base = p;
    pieces[piece_count].iov_len = n;
    ++piece_count;
}

/* The body has ended: its file is let go (nothing keeps it). */
static void end_file(void)
{
    flush_pieces();
    if (file >= 0)
        close(file);
    file = -1;
}

static int send_all(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        p += r;
        n -= (size_t)r;
    }
    return 1;
}

static void header(unsigned char* h, int type, int id, size_t length)
{
    h[0] = 1;
    h[1] = (unsigned char)type;
    h[2] = (unsigned char)(id >> 8);
    h[3] = (unsigned char)id;
    h[4] = (unsigned char)(length >> 8);
    h[5] = (unsigned char)length;
    h[6] = 0;
    h[7] = 0;
}

/* Answers request `id`: a plain page that tells the body's length. */
static int answer(int fd, int id, unsigned long long length)
{
    unsigned char out[512];
    int n = snprintf((char*)out + 8, 400,
                     "Content-Type: text/plain\r\n\r\nsaved 0\nname -\nlength %llu\n", length);
    header(out, 6, id, (size_t)n);
    size_t at = 8 + (size_t)n;
    header(out + at, 6, id, 0);
    at += 8;
    header(out + at, 3, id, 8);
    memset(out + at + 8, 0, 8);
    at += 16;
    return send_all(fd, out, at);
}

/* Serves one connection until the web server closes it. */
static void serve(int fd, unsigned char* buf)
{
    unsigned char h[8];
    size_t have_h = 0; /* header bytes so far */
    size_t left = 0;   /* content and padding bytes of the record to skip */
    int type = 0, id = 0, in_record = 0, keep = 0;
    unsigned long long body = 0;
    size_t content = 0; /* content bytes of the record left, before its padding */
    for (;;) {
        flush_pieces();
        ssize_t r = recv(fd, buf, block, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return;
        size_t pos = 0, n = (size_t)r;
        while (pos < n) {
            if (!in_record) {
                while (have_h < 8 && pos < n)
                    h[have_h++] = buf[pos++];
                if (have_h < 8)
                    break;
                have_h = 0;
                in_record = 1;
                type = h[1];
                id = (h[2] << 8) | h[3];
                left = (size_t)((h[4] << 8) | h[5]) + h[6];
                if (type == 1 && pos + 3 <= n)
                    keep = buf[pos + 2] & 1;
                if (type == 5 && left == 0) {
                    in_record = 0;
                    end_file();
                    if (!answer(fd, id, body) || !keep)
                        return;
                    body = 0;
                    continue;
                }
                if (type == 5)
                    body += (size_t)((h[4] << 8) | h[5]);
                content = (size_t)((h[4] << 8) | h[5]);
            }
            size_t k = n - pos < left ? n - pos : left;
            if (type == 5 && content > 0) {
                size_t c = k < content ? k : content;
                keep_piece(buf + pos, c);
                content -= c;
            }
            pos += k;
            left -= k;
            if (left == 0)
                in_record = 0;
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: fcgi_drain SOCKET [PROCESSES [BLOCK [FOLDER]]]\n");
        return 2;
    }
    int procs = argc > 2 ? atoi(argv[2]) : 1;
    if (argc > 3)
        block = (size_t)atol(argv[3]);
    if (argc > 4)
        folder = argv[4];
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[1]);
    unlink(argv[1]);
    if (bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 1024) != 0) {
        perror("fcgi_drain");
        return 1;
    }
    for (int i = 1; i < procs; ++i)
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); /* ends with the first one */
            break;
        }
    unsigned char* buf = malloc(block);
    for (;;) {
        int c = accept(s, NULL, NULL);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        serve(c, buf);
        end_file();
        close(c);
    }
}
