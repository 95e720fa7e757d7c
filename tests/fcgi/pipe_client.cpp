/*
 * A client of a responder's named pipe for the Windows stop test
 * (tests/win32/fcgi_wine_stop.py): it connects to the pipe of its argument,
 * sends a POST whose 20,006-byte body stops halfway, says "sent" on its
 * standard output, waits for a line on its standard input, sends the rest,
 * and writes the answer's output records to its standard output until the
 * responder disconnects.
 */
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "fcgi_client.h"

using namespace fcgi_test;

namespace {

bool WriteAll(HANDLE h, const Bytes& bytes)
{
    DWORD n = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 100 && h == INVALID_HANDLE_VALUE; ++i) {
        h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE)
            Sleep(100);
    }
    if (h == INVALID_HANDLE_VALUE)
        return 3;
    /* The body the test expects: byte i is (i * 7919 + i / 13) % 251. */
    Bytes body(20006, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919 + i / 13) % 251);
    const std::size_t half = body.size() / 2;
    const Bytes head = Begin(1) + Stream(PARAMS, 1,
                                         Pairs({{"REQUEST_METHOD", "POST"},
                                                {"CONTENT_TYPE", "application/octet-stream"},
                                                {"CONTENT_LENGTH", std::to_string(body.size())}}));
    if (!WriteAll(h, head + Record(STDIN, 1, body.substr(0, half))))
        return 4;
    std::puts("sent");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 5;
    if (!WriteAll(h, Record(STDIN, 1, body.substr(half)) + Record(STDIN, 1, "")))
        return 6;
    _setmode(_fileno(stdout), _O_BINARY);
    Bytes got;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        got.append(buf, n);
    /* Records: the output's content, then "end S" for END_REQUEST with its
     * protocol status. */
    while (got.size() >= 8) {
        const auto* r = reinterpret_cast<const unsigned char*>(got.data());
        const std::size_t length = (r[4] << 8) | r[5];
        if (got.size() < 8 + length + r[6])
            break;
        if (r[1] == STDOUT)
            std::fwrite(got.data() + 8, 1, length, stdout);
        else if (r[1] == END && length == 8)
            std::printf("end %d\n", r[8 + 4]);
        got.erase(0, 8 + length + r[6]);
    }
    CloseHandle(h);
    return 0;
}
