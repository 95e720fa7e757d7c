/*
 * The FastCGI adapter spoken to directly, over a unix socket and over TCP:
 * hostile records one case a row, each followed by a normal request that the
 * same responder must answer right; kept connections, time limits, SIGUSR1
 * in the middle of a body, and the process environment and text settings
 * from one request to the next.
 */
#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fcgi_client.h"

using namespace fcgi_test;

namespace {

uint64_t Fnv(const Bytes& bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

std::string BodyLine(const Bytes& body)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv(body)));
    return std::to_string(body.size()) + " " + hex;
}

Bytes Irregular(std::size_t n, uint32_t seed)
{
    Bytes b(n, '\0');
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return b;
}

/* The lines every answer of the test responder holds as a request begins. */
void ExpectFresh(const std::map<std::string, std::string>& lines, Responder& r)
{
    EXPECT_EQ(lines.at("pid"), std::to_string(r.pid()));
    EXPECT_EQ(lines.at("tz"), "JST-9");
    EXPECT_EQ(lines.at("gmtoff"), "32400");
    EXPECT_EQ(lines.at("own"), "own");
    EXPECT_EQ(lines.at("set"), "<unset>");
    EXPECT_EQ(lines.at("mode"), "4");
    EXPECT_EQ(lines.at("skip"), "#");
    EXPECT_EQ(lines.at("stop"), "!");
}

/* A normal POST on a connection of its own, answered in full. */
std::map<std::string, std::string> ExpectNormal(Responder& r, uint8_t padding = 0)
{
    const int fd = r.Connect();
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    const Bytes body = Irregular(70000, 7);
    EXPECT_TRUE(SendAll(fd, Request(1, {{"QUERY_STRING", "a=1"}}, body, false, padding)));
    const Reply reply = ReadReply(fd);
    ::close(fd);
    EXPECT_EQ(reply.End(), std::make_pair(0L, 0));
    const auto lines = Lines(reply.Out());
    EXPECT_EQ(lines.count("end"), 1u) << reply.Out();
    if (lines.count("end") == 0)
        return lines;
    ExpectFresh(lines, r);
    EXPECT_EQ(lines.at("method"), "POST");
    EXPECT_EQ(lines.at("body"), BodyLine(body));
    return lines;
}

class Fcgi : public ::testing::TestWithParam<bool> {
protected:
    /* Silence limit 400 ms, 64 KiB drained, 8 connections. */
    Responder responder{GetParam(), {"400", "65536", "8"}};
};

const std::vector<std::pair<Bytes, Bytes>> ASK_VALUES = {
    {"FCGI_MAX_CONNS", ""}, {"FCGI_MAX_REQS", ""}, {"FCGI_MPXS_CONNS", ""}, {"OTHER", ""}};

struct Case {
    const char* name;
    Bytes sent;
    /* Checks what came back; the connection is read until it closes or
     * 3 s pass (END_REQUEST of request 1 ends the read unless `to_close`). */
    std::function<void(const Reply&)> check;
    bool to_close = false;
};

std::vector<Case> HostileCases()
{
    std::vector<Case> cases;
    const auto refused = [](long app, int status) {
        return [app, status](const Reply& r) {
            EXPECT_EQ(r.End(), std::make_pair(app, status));
            EXPECT_TRUE(r.closed);
            EXPECT_EQ(r.Out(), "");
        };
    };
    const auto dropped = [](const Reply& r) {
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.End(), std::make_pair(-1L, -1));
    };
    /* Pair lengths that add up to 2^31 or more, or that claim more than the
     * block holds, in both forms. */
    const uint32_t lengths[][2] = {{0x7ffffffe, 0},          {0x40000000, 0x3fffffff},
                                   {0x60000000, 0x60000000}, {0x7fffffff, 0x7fffffff},
                                   {0, 0x7fffffff},          {0x7fffffff, 1},
                                   {5, 0x7ffffffb},          {0x80000, 0}};
    for (const auto& l : lengths) {
        for (bool long_form : {false, true}) {
            cases.push_back({"lengths near 2^31",
                             Begin(1) +
                                 Record(PARAMS, 1, Lengths(l[0], l[1], long_form) + "abcdefgh") +
                                 Record(PARAMS, 1, "") + Record(STDIN, 1, ""),
                             refused(1, 0), true});
        }
    }
    cases.push_back({"a pair cut short",
                     Begin(1) + Record(PARAMS, 1, Bytes(1, '\x05')) + Record(PARAMS, 1, ""),
                     refused(1, 0), true});
    cases.push_back({"version 2", Record(BEGIN, 1, Bytes(8, '\0'), 0, 2), dropped, true});
    cases.push_back({"BEGIN of 7 bytes", Record(BEGIN, 1, Bytes(7, '\0')), dropped, true});
    cases.push_back({"BEGIN twice", Begin(1) + Begin(1), dropped, true});
    cases.push_back({"a body before the parameters' end",
                     Begin(1) + Record(PARAMS, 1, Pairs({{"A", "1"}})) + Record(STDIN, 1, "x"),
                     dropped, true});
    cases.push_back({"a record that claims more than it sends (stalled)",
                     Begin(1) + Header(PARAMS, 1, 1000) + Bytes(10, 'x'), dropped, true});
    cases.push_back(
        {"half a header (stalled)", Begin(1) + Header(PARAMS, 1, 10).substr(0, 4), dropped, true});
    cases.push_back({"a body that stops (stalled)",
                     Begin(1) + Stream(PARAMS, 1, Pairs({{"REQUEST_METHOD", "POST"}})) +
                         Header(STDIN, 1, 1000) + Bytes(10, 'x'),
                     dropped, true});
    cases.push_back({"the AUTHORIZER role",
                     Begin(1, 2) + Stream(PARAMS, 1, Pairs({{"A", "1"}})) + Stream(STDIN, 1, ""),
                     refused(0, 3), true});
    cases.push_back({"the FILTER role",
                     Begin(1, 3) + Stream(PARAMS, 1, Pairs({{"A", "1"}})) + Stream(STDIN, 1, "") +
                         Stream(DATA, 1, "d"),
                     refused(0, 3), true});
    cases.push_back({"ABORT before the parameters' end",
                     Begin(1) + Record(PARAMS, 1, Pairs({{"A", "1"}})) + Record(ABORT, 1, ""),
                     refused(0, 0), true});
    cases.push_back({"ABORT in the middle of the body",
                     Begin(1) + Stream(PARAMS, 1, Pairs({{"REQUEST_METHOD", "POST"}})) +
                         Record(STDIN, 1, "part") + Record(ABORT, 1, ""),
                     refused(0, 0), true});
    /* Answered, and the request after them on the same connection too. */
    const Bytes body = Irregular(3000, 3);
    const auto answered = [body](std::function<void(const Reply&)> more) {
        return [body, more](const Reply& r) {
            EXPECT_EQ(r.End(), std::make_pair(0L, 0));
            const auto lines = Lines(r.Out());
            ASSERT_EQ(lines.count("body"), 1u) << r.Out();
            EXPECT_EQ(lines.at("body"), BodyLine(body));
            more(r);
        };
    };
    cases.push_back({"padding on every record", Request(1, {{"A", "1"}}, body, false, 255),
                     answered([](const Reply&) {})});
    cases.push_back({"STDIN after its end",
                     Request(1, {}, body) + Record(STDIN, 1, "more") + Record(STDIN, 1, ""),
                     answered([](const Reply&) {})});
    cases.push_back({"DATA, PARAMS and ABORT of another request",
                     Record(DATA, 7, "d") + Record(PARAMS, 7, "p") + Record(ABORT, 7, "") +
                         Request(1, {}, body),
                     answered([](const Reply&) {})});
    cases.push_back({"unknown types",
                     Record(0, 0, "") + Record(12, 0, "x") + Record(200, 0, "yz", 3) +
                         Record(STDOUT, 1, "o") + Record(GET_VALUES, 1, "") +
                         Record(250, 1, Bytes(300, 'u')) + Request(1, {}, body),
                     answered([](const Reply& r) {
                         std::vector<int> types;
                         for (const Rec& rec : r.records) {
                             if (rec.type == UNKNOWN_TYPE && rec.content.size() == 8)
                                 types.push_back(static_cast<unsigned char>(rec.content[0]));
                         }
                         EXPECT_EQ(types, (std::vector<int>{0, 12, 200, 6, 9, 250}));
                     })});
    cases.push_back({"GET_VALUES", Record(GET_VALUES, 0, Pairs(ASK_VALUES)) + Request(1, {}, body),
                     answered([](const Reply& r) {
                         ASSERT_EQ(r.Count(GET_VALUES_RESULT), 1u);
                         EXPECT_EQ(r.records[0].content, Pairs({{"FCGI_MAX_CONNS", "8"},
                                                                {"FCGI_MAX_REQS", "8"},
                                                                {"FCGI_MPXS_CONNS", "0"}}));
                     })});
    cases.push_back({"a second request on the connection",
                     Begin(1) + Record(PARAMS, 1, Pairs({{"REQUEST_METHOD", "POST"}})) + Begin(2) +
                         Record(PARAMS, 1, "") + Stream(STDIN, 1, body),
                     answered([](const Reply& r) { EXPECT_EQ(r.End(2), std::make_pair(0L, 1)); })});
    cases.push_back({"the AUTHORIZER role on a kept connection",
                     Begin(1, 2, true) + Stream(PARAMS, 1, Pairs({{"A", "1"}})) +
                         Stream(STDIN, 1, "") + Request(1, {}, body),
                     [body](const Reply& r) {
                         ASSERT_GE(r.records.size(), 2u);
                         EXPECT_EQ(r.records[0].type, END);
                         EXPECT_EQ(r.records[0].content[4], 3);
                         EXPECT_EQ(Lines(r.Out()).at("body"), BodyLine(body));
                     },
                     true});
    return cases;
}

TEST_P(Fcgi, HostileRecordsAreRefusedAndTheResponderAnswersTheNextRequest)
{
    ASSERT_TRUE(responder.Alive());
    ExpectNormal(responder);
    for (const Case& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        const int fd = responder.Connect();
        ASSERT_GE(fd, 0);
        SendAll(fd, c.sent);
        const Reply reply = ReadReply(fd, 1, 3000, c.to_close);
        ::close(fd);
        EXPECT_FALSE(reply.timeout);
        c.check(reply);
        ASSERT_TRUE(responder.Alive());
        ExpectNormal(responder);
    }
}

/* 64 MiB of parameters: refused once past the bound, with the memory of the
 * responder staying where it was. */
TEST_P(Fcgi, ParametersPastTheBoundAreRefusedWithoutBeingKept)
{
    const long before = std::stol(ExpectNormal(responder)["rss"]);
    const int fd = responder.Connect();
    ASSERT_GE(fd, 0);
    std::thread sender([fd] {
        const Bytes piece = Record(PARAMS, 1, Pairs({{"HTTP_X", Irregular(65000, 1)}}));
        if (!SendAll(fd, Begin(1)))
            return;
        for (int i = 0; i < 1030; ++i) {
            if (!SendAll(fd, piece))
                return;
        }
    });
    const Reply reply = ReadReply(fd, 1, 10000, true);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    EXPECT_EQ(reply.End(), std::make_pair(0L, 2)); /* FCGI_OVERLOADED */
    EXPECT_TRUE(reply.closed);
    const long after = std::stol(ExpectNormal(responder)["rss"]);
    EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " after";
}

/* A peer that stalls in the middle of its parameters holds no one up; one
 * that stalls in the middle of the body of the request in force holds the
 * others up for the silence limit at most, and is dropped. */
TEST_P(Fcgi, StalledPeersAreDroppedAfterTheSilenceLimit)
{
    {
        Responder patient(GetParam(), {"2000", "65536", "8"});
        const int stalled = patient.Connect();
        ASSERT_GE(stalled, 0);
        SendAll(stalled, Begin(1) + Header(PARAMS, 1, 1000) + Bytes(10, 'x'));
        const auto start = std::chrono::steady_clock::now();
        ExpectNormal(patient);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        EXPECT_FALSE(ClosedWithin(stalled, 0));
        EXPECT_TRUE(ClosedWithin(stalled, 5000));
        ::close(stalled);
    }

    const int body = responder.Connect();
    ASSERT_GE(body, 0);
    SendAll(body, Begin(1) + Stream(PARAMS, 1, Pairs({{"REQUEST_METHOD", "POST"}})) +
                      Header(STDIN, 1, 1000) + Bytes(10, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ExpectNormal(responder);
    const Reply dropped = ReadReply(body, 1, 3000, true);
    EXPECT_TRUE(dropped.closed);
    EXPECT_EQ(dropped.End(), std::make_pair(-1L, -1));
    ::close(body);
}

/* Kept connections, many at once, their requests served in turn; a body the
 * program did not read is skipped so that the connection serves the next
 * request, unless it is past the drain bound. */
TEST_P(Fcgi, KeptConnectionsServeRequestAfterRequest)
{
    std::vector<int> fds;
    for (int i = 0; i < 6; ++i) {
        fds.push_back(responder.Connect());
        ASSERT_GE(fds.back(), 0);
    }
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + " connection " + std::to_string(i));
            const Bytes body = Irregular(100 + 997 * i + round, static_cast<uint32_t>(i));
            /* Every other request reads only 10 bytes of its body. */
            const bool part = (i + round) % 2 == 0;
            std::vector<std::pair<Bytes, Bytes>> params;
            if (part)
                params.push_back({"T_READ", "10"});
            ASSERT_TRUE(SendAll(fds[i], Request(1, params, body, true)));
            const Reply reply = ReadReply(fds[i]);
            EXPECT_EQ(reply.End(), std::make_pair(0L, 0));
            EXPECT_FALSE(reply.closed);
            const auto lines = Lines(reply.Out());
            ASSERT_EQ(lines.count("body"), 1u);
            EXPECT_EQ(lines.at("body"), BodyLine(part ? body.substr(0, 10) : body));
            ExpectFresh(lines, responder);
        }
    }
    for (int fd : fds)
        ::close(fd);

    /* Past the drain bound (64 KiB here): answered, then closed. */
    const int fd = responder.Connect();
    const Bytes big = Irregular(300000, 9);
    std::thread sender([fd, &big] { SendAll(fd, Request(1, {{"T_READ", "10"}}, big, true)); });
    const Reply reply = ReadReply(fd, 1, 5000, true);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    EXPECT_EQ(reply.End(), std::make_pair(0L, 0));
    EXPECT_EQ(Lines(reply.Out()).at("body"), BodyLine(big.substr(0, 10)));
    EXPECT_TRUE(reply.closed);
    ExpectNormal(responder);

    /* Without FCGI_KEEP_CONN and with most of the body unread, within the
     * drain bound and past it: the answer arrives whole before the close,
     * never lost to a reset. */
    for (std::size_t size : {std::size_t{50000}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        const int once = responder.Connect();
        const Bytes body = Irregular(size, 11);
        std::thread send_body([once, &body] {
            SendAll(once, Request(1, {{"T_READ", "10"}}, body, false));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Reply answered = ReadReply(once, 1, 5000, true);
        ::shutdown(once, SHUT_RDWR);
        send_body.join();
        ::close(once);
        EXPECT_EQ(answered.End(), std::make_pair(0L, 0));
        ASSERT_EQ(Lines(answered.Out()).count("body"), 1u);
        EXPECT_EQ(Lines(answered.Out()).at("body"), BodyLine(body.substr(0, 10)));
        EXPECT_TRUE(answered.closed);
    }
    ExpectNormal(responder);
}

/* Kept connections whose requests wait while the program is busy are served
 * in turn: each of them once before any of them twice, even when each peer
 * has sent its next request already. A request held in the middle of its
 * body (more than the inbox holds has arrived) keeps the program busy while
 * the others send theirs; the answers' serial numbers give the order. */
TEST_P(Fcgi, WaitingConnectionsAreServedInTurn)
{
    Responder patient(GetParam(), {"5000", "65536", "16"});
    constexpr int PEERS = 6;
    std::vector<int> fds;
    for (int i = 0; i < PEERS; ++i) {
        fds.push_back(patient.Connect());
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(SendAll(fds.back(), Request(1, {}, "", true)));
        ASSERT_EQ(ReadReply(fds.back()).End(), std::make_pair(0L, 0));
    }
    const int hold = patient.Connect();
    ASSERT_GE(hold, 0);
    const Bytes body = Irregular(200000, 3);
    const Bytes held = Request(1, {{"T_EARLY", "70000"}}, body);
    const std::size_t cut = held.size() - 20000;
    ASSERT_TRUE(SendAll(hold, held.substr(0, cut)));
    /* The program writes more than the outbox before it reads the body: its
     * first records show that the request is in force. */
    pollfd begun = {hold, POLLIN, 0};
    ASSERT_EQ(::poll(&begun, 1, 5000), 1);
    for (int i = 0; i < PEERS; ++i) {
        const Bytes two = Request(1, {{"QUERY_STRING", "n=" + std::to_string(i)}}, "", true) +
                          Request(2, {{"QUERY_STRING", "n=" + std::to_string(i)}}, "", true);
        ASSERT_TRUE(SendAll(fds[i], two));
    }
    ASSERT_TRUE(SendAll(hold, held.substr(cut)));
    const Reply released = ReadReply(hold, 1, 5000);
    ::close(hold);
    EXPECT_EQ(released.End(), std::make_pair(0L, 0));
    EXPECT_EQ(Lines(released.Out()).at("body"), BodyLine(body));

    long latest_first = 0;
    long earliest_second = LONG_MAX;
    for (int i = 0; i < PEERS; ++i) {
        SCOPED_TRACE("connection " + std::to_string(i));
        const Reply reply = ReadReply(fds[i], 2, 5000);
        ::close(fds[i]);
        EXPECT_EQ(reply.End(1), std::make_pair(0L, 0));
        EXPECT_EQ(reply.End(2), std::make_pair(0L, 0));
        const auto first = Lines(reply.Out(1));
        const auto second = Lines(reply.Out(2));
        ASSERT_EQ(first.count("served"), 1u);
        ASSERT_EQ(second.count("served"), 1u);
        latest_first = std::max(latest_first, std::stol(first.at("served")));
        earliest_second = std::min(earliest_second, std::stol(second.at("served")));
    }
    /* PEERS requests before, the held one, then the two rounds. */
    EXPECT_EQ(latest_first, PEERS + 1 + PEERS);
    EXPECT_EQ(earliest_second, PEERS + 1 + PEERS + 1);
}

/* A connection reads a small request into a small inbox and a large body
 * into a larger one, which it gives back when the body has been read: bodies
 * on both sides of both sizes, one after another on a kept connection, each
 * read whole, with the next request sent behind a body in the same write or
 * after its answer. */
TEST_P(Fcgi, BodiesOfEverySizeOnAKeptConnection)
{
    const int fd = responder.Connect();
    ASSERT_GE(fd, 0);
    const std::size_t sizes[] = {0,      16000,  16384,  16385, 40000,  131071,
                                 131072, 131073, 300000, 5,     262145, 16383};
    int n = 0;
    for (const bool pipelined : {false, true}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(size) + " bytes" + (pipelined ? ", pipelined" : ""));
            const Bytes body = Irregular(size, static_cast<unsigned>(size + pipelined));
            const std::string query = "n=" + std::to_string(++n);
            Bytes sent = Request(1, {{"QUERY_STRING", query}}, body, true);
            if (pipelined)
                sent += Request(2, {{"QUERY_STRING", query + "b"}}, "", true);
            ASSERT_TRUE(SendAll(fd, sent));
            const Reply reply = ReadReply(fd, pipelined ? 2 : 1);
            ASSERT_EQ(reply.End(1), std::make_pair(0L, 0));
            const auto lines = Lines(reply.Out(1));
            ASSERT_EQ(lines.count("body"), 1u) << reply.Out(1);
            EXPECT_EQ(lines.at("body"), BodyLine(body));
            if (pipelined) {
                ASSERT_EQ(reply.End(2), std::make_pair(0L, 0));
                const auto next = Lines(reply.Out(2));
                ASSERT_EQ(next.count("body"), 1u) << reply.Out(2);
                EXPECT_EQ(next.at("body"), BodyLine(""));
                EXPECT_EQ(next.at("method"), "GET");
            }
        }
    }
    ::close(fd);
    ExpectNormal(responder);
}

/* An answer larger than the outbox goes out in records of at most 65535
 * bytes, whole, and the one that fits goes out with its END_REQUEST. */
TEST_P(Fcgi, AnswersOfEverySizeArriveWhole)
{
    for (int big : {0, 100, 65000, 70000, 1 << 20}) {
        SCOPED_TRACE(big);
        const int fd = responder.Connect();
        ASSERT_TRUE(SendAll(fd, Request(1, {{"T_BIG", std::to_string(big)}})));
        const Reply reply = ReadReply(fd, 1, 10000, true);
        ::close(fd);
        EXPECT_EQ(reply.End(), std::make_pair(0L, 0));
        const Bytes out = reply.Out();
        ASSERT_GE(out.size(), static_cast<std::size_t>(big));
        EXPECT_EQ(out.substr(out.size() - 4), "end\n");
        std::size_t letters = 0;
        for (long i = big; i > 0; --i)
            letters += out[out.size() - 4 - static_cast<std::size_t>(i)] == 'a' + i % 26;
        EXPECT_EQ(letters, static_cast<std::size_t>(big));
        ASSERT_FALSE(reply.records.empty());
        EXPECT_EQ(reply.records.back().type, END);
        /* The stream's end: one empty STDOUT record, just before END. */
        ASSERT_GE(reply.records.size(), 2u);
        EXPECT_EQ(reply.records[reply.records.size() - 2].type, STDOUT);
        EXPECT_EQ(reply.records[reply.records.size() - 2].content, "");
    }
}

/* The process's own variables in every request and after the loop, setenv in
 * each of 1,000 requests without a trace in the next, a parameter named like
 * a process variable in force for its request only, and the text settings of
 * before the first request at the start of each. */
TEST_P(Fcgi, EveryRequestBeginsWithTheProcessOwnEnvironmentAndTextSettings)
{
    const int fd = responder.Connect();
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 1000; ++i) {
        std::vector<std::pair<Bytes, Bytes>> params = {{"T_SETENV", "value-" + std::to_string(i)},
                                                       {"T_TEXT", "1"}};
        if (i % 250 == 3) {
            params.push_back({"TZ", "EST5"});
            params.push_back({"FORMGATE_OWN", "param"});
        }
        ASSERT_TRUE(SendAll(fd, Request(1, params, "", true)));
        const Reply reply = ReadReply(fd);
        const auto lines = Lines(reply.Out());
        ASSERT_EQ(lines.count("end"), 1u) << i;
        if (i % 250 == 3) {
            EXPECT_EQ(lines.at("tz"), "EST5");
            EXPECT_EQ(lines.at("gmtoff"), "-18000");
            EXPECT_EQ(lines.at("own"), "param");
        } else {
            SCOPED_TRACE(i);
            ExpectFresh(lines, responder);
        }
    }
    ::close(fd);
    EXPECT_EQ(responder.Stop(), 0);
}

/* SIGUSR1 in the middle of a body: the body is read whole, the request
 * answered, and then the loop ends. */
TEST_P(Fcgi, SignalInTheMiddleOfABodyFinishesTheRequestThenEndsTheLoop)
{
    const int fd = responder.Connect();
    ASSERT_GE(fd, 0);
    const Bytes body = Irregular(20006, 5);
    const Bytes request = Request(1, {}, body);
    const std::size_t cut = request.size() - 12006;
    ASSERT_TRUE(SendAll(fd, request.substr(0, cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(responder.pid(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(SendAll(fd, request.substr(cut)));
    const Reply reply = ReadReply(fd);
    ::close(fd);
    EXPECT_EQ(reply.End(), std::make_pair(0L, 0));
    EXPECT_EQ(Lines(reply.Out()).at("body"), BodyLine(body));
    EXPECT_EQ(responder.Wait(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, Fcgi, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& transport) {
                             return transport.param ? "Tcp" : "Unix";
                         });

} // namespace
