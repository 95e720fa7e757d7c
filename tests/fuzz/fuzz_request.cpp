/*
 * Fuzzes the default constructor, which reads a CGI request: REQUEST_METHOD,
 * QUERY_STRING, CONTENT_LENGTH and standard input all come from the input.
 * The fields, gotdata and buf are compared with a model of the intake: a
 * method compared without ASCII case, a content length parsed with the
 * signed 32-bit range as its bounds, at most that many raw bytes of standard
 * input read as text, and the splitting model of the field store.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "formgate_source.h"
#include "fuzz_input.h"
#include "fuzz_support.h"
#include "request_support.h"

namespace {

class Request : public CgiInterface {
public:
    const KString& Slot(int i) const { return item[i]; }
};

/* A variable's value from the input: unset, one of the usual or hostile
 * values, or bytes of the input (cut at a zero byte, which the environment
 * cannot hold). */
std::optional<std::string> Value(fuzz::Input& in, std::initializer_list<const char*> usual)
{
    const auto pick = in.Integral<uint8_t>();
    if (pick == 0)
        return std::nullopt;
    if (pick <= usual.size())
        return std::string(usual.begin()[pick - 1]);
    std::string s = in.Text(600);
    return s.substr(0, s.find('\0'));
}

/*
 * One variable of the environment, set from this harness's own storage. The C
 * library's setenv keeps every value it was ever given (a program may still
 * hold what getenv returned), so a run that set a new value per input would
 * grow for as long as it ran. Instead the variable's "NAME=value" text lives
 * in one buffer that putenv places in the environment as it stands; the
 * buffer is rewritten for each input and replaced only when a longer value
 * needs more room, which happens a few times per run.
 */
class EnvVar {
public:
    explicit EnvVar(const char* name) : name_(name) {}
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    ~EnvVar() { unsetenv(name_.c_str()); }

    void Set(const std::optional<std::string>& value)
    {
        if (!value) {
            unsetenv(name_.c_str());
            return;
        }
        const std::size_t size = name_.size() + 1 + value->size() + 1;
        if (size <= text_.size()) {
            Fill(text_, *value);
            return;
        }
        /* The old buffer is released only once it has left the environment. */
        std::vector<char> grown(std::max(size, 2 * text_.size()));
        Fill(grown, *value);
        text_.swap(grown);
    }

private:
    void Fill(std::vector<char>& text, const std::string& value) const
    {
        std::memcpy(text.data(), name_.data(), name_.size());
        text[name_.size()] = '=';
        std::memcpy(text.data() + name_.size() + 1, value.c_str(), value.size() + 1);
        FUZZ_CHECK(putenv(text.data()) == 0);
    }

    std::string name_;
    std::vector<char> text_;
};

/* The content length: white space, a sign and decimal digits, the value held
 * within the signed 32-bit range. */
int64_t Length(const std::optional<std::string>& v)
{
    if (!v)
        return 0;
    const char* p = v->c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    int64_t m = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        m = std::min<int64_t>(m * 10 + (*p - '0'), int64_t{1} << 31);
    return negative ? -m : std::min<int64_t>(m, INT32_MAX);
}

bool SameNoCase(const std::string& a, const char* b)
{
    std::string lower;
    for (char c : a)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == b;
}

constexpr std::size_t MAX_REQUEST_BYTES = 1048512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const auto method = Value(in, {"GET", "POST", "get", "post", "pOsT", "HEAD", ""});
    auto query = Value(in, {"a=1&b=2", "name=%93%fa%96%7b&x=a+b", ""});
    const auto pad = in.Integral<uint8_t>();
    if (query && (pad & 0xF0) == 0xF0) /* around the longest query a string holds */
        query->insert(0, std::string(KString::MAX_LEN - 8 + (pad & 0x0F), 'q'));
    const auto length_pick = in.Integral<uint8_t>();
    std::optional<std::string> length = Value(in, {"7", "2147483647", "99999999999", "-1", "12abc",
                                                   " 7", "0", "-2147483649", "+5", "4294967303"});
    const std::string body = in.Rest();
    if (length_pick & 1) /* a length near the body's own */
        length = std::to_string(static_cast<long>(body.size()) + (length_pick >> 1) % 8 - 4);

    static EnvVar method_var("REQUEST_METHOD");
    static EnvVar query_var("QUERY_STRING");
    static EnvVar length_var("CONTENT_LENGTH");
    method_var.Set(method);
    query_var.Set(query);
    length_var.Set(length);
    fuzz::WriteScratch(body);
    FUZZ_CHECK(std::freopen(fuzz::ScratchFile().c_str(), "rb", stdin) != nullptr);
    std::setvbuf(stdin, nullptr, _IONBF, 0);

    CgiSource::Use(nullptr); /* each input is the request of a process of its own */
    std::memset(CgiBase::buf, '#', sizeof CgiBase::buf - 1);
    CgiBase::buf[sizeof CgiBase::buf - 1] = '\0';
    std::string want_buf(CgiBase::buf);
    if (method)
        want_buf = method->substr(0, 511);

    fuzz::Fields model;
    int gotdata = 0;
    if (method && SameNoCase(want_buf, "post")) {
        const int64_t n = Length(length);
        if (n > 0) {
            std::string text = fuzz::AsText(
                body.substr(0, static_cast<std::size_t>(std::min<int64_t>(n, INT32_MAX))));
            text = text.substr(0, MAX_REQUEST_BYTES);
            if (!text.empty()) {
                fuzz::Devide(model, text, '&');
                gotdata = 1;
            }
        }
    } else if (method && SameNoCase(want_buf, "get")) {
        if (query && !query->empty() &&
            query->size() <= static_cast<std::size_t>(KString::MAX_LEN)) {
            fuzz::Devide(model, *query, '&');
            gotdata = 1;
        }
    }

    Request request;
    FUZZ_CHECK(request.gotdata == gotdata);
    FUZZ_CHECK(CgiBase::buf[511] == '\0');
    FUZZ_CHECK(want_buf == CgiBase::buf);
    if (method) /* the value is cut at 511 bytes and the rest zero-filled */
        for (std::size_t i = want_buf.size(); i < sizeof CgiBase::buf; ++i)
            FUZZ_CHECK(CgiBase::buf[i] == '\0');
    fuzz::CheckSlots(request, model);
    return 0;
}
