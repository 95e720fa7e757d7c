/*
 * Fuzzes sequences of counted-string operations decoded from the input, on a
 * pool of three strings. Sources are other strings of the pool, the target
 * itself, texts that point into the target's own buffer, or texts from the
 * input (some longer than a string can hold). After every operation each
 * string of the pool is compared byte for byte with a model that applies the
 * operation's rule to a separate copy of its source, so an overlapping source
 * must give the same result as a separate one.
 */
#include <algorithm>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"

namespace {

constexpr int POOL = 3;
constexpr int MAX = KString::MAX_LEN;

/* A string as its whole buffer (len + 1 bytes); empty without a buffer. */
using Model = std::vector<char>;

int Len(const Model& m) { return m.empty() ? 0 : static_cast<int>(m.size()) - 1; }
std::string Text(const Model& m) { return m.empty() ? std::string() : std::string(m.data()); }

/* A zero-filled buffer of capacity n holding `text` cut to n bytes, or the
 * empty string when n lies outside 1..32766. */
Model Make(long n, const std::string& text)
{
    if (n < 1 || n > MAX)
        return {};
    Model m(static_cast<std::size_t>(n) + 1, '\0');
    std::copy_n(text.begin(), std::min(text.size(), static_cast<std::size_t>(n)), m.begin());
    return m;
}

Model Of(const KString& s) { return s.str ? Model(s.str, s.str + s.len + 1) : Model(); }

void Same(const KString& s, const Model& m)
{
    fuzz::CheckKString(s);
    FUZZ_CHECK(Of(s) == m);
}

struct Harness {
    KString pool[POOL];
    Model model[POOL];
    fuzz::Input& in;

    explicit Harness(fuzz::Input& input) : in(input) {}

    /* A text from the input: a short string of its bytes (without zeros), or
     * a long run of one byte, or null. */
    std::string InputText(bool& null)
    {
        null = false;
        switch (in.InRange<int>(0, 7)) {
        case 0:
            null = true;
            return {};
        case 1:
            return std::string(static_cast<std::size_t>(in.InRange<int>(MAX - 2, MAX + 3)),
                               static_cast<char>(in.InRange<int>(1, 255)));
        case 2:
            return std::string(65537, 'x'); /* wraps to 1 in 16 bits */
        default: {
            std::string s = in.Text(64);
            return s.substr(0, s.find('\0'));
        }
        }
    }

    void Step()
    {
        const int t = in.InRange<int>(0, POOL - 1);
        const int o = in.InRange<int>(0, POOL - 1); /* may be t */
        KString& s = pool[t];
        Model& m = model[t];
        const auto n = in.Integral<int16_t>();
        bool null = false;
        switch (in.InRange<int>(0, 10)) {
        case 0: { /* sized constructor */
            s.~KString();
            new (&s) KString(n);
            m = Make(n, "");
            break;
        }
        case 1: { /* constructor from text */
            std::string text = InputText(null);
            s.~KString();
            new (&s) KString(null ? nullptr : text.c_str());
            m = null ? Model() : Make(static_cast<long>(text.size()), text);
            if (text.size() == 0)
                m = {};
            break;
        }
        case 2: { /* constructor from text with size */
            std::string text = InputText(null);
            s.~KString();
            new (&s) KString(null ? nullptr : text.c_str(), n);
            m = Make(n, text);
            break;
        }
        case 3: { /* copy constructor, also of itself through a copy */
            KString copy(pool[o]);
            Same(copy, model[o].empty() ? Model() : Make(Len(model[o]), Text(model[o])));
            s = KString(); /* assigning an empty string changes nothing */
            break;
        }
        case 4: /* Realloc */
            FUZZ_CHECK(s.Realloc(n) == s.str);
            m = Make(n, "");
            break;
        case 5: { /* assignment from an input text */
            std::string text = InputText(null);
            s = null ? static_cast<const char*>(nullptr) : text.c_str();
            if (!null)
                m = Make(static_cast<long>(text.size()), text);
            break;
        }
        case 6: { /* assignment from a text inside a pool string, own buffer included */
            KString& src = pool[o];
            if (!src.str)
                break;
            const int off = in.InRange<int>(0, src.len);
            const std::string text(src.str + off);
            s = static_cast<const char*>(src.str + off);
            m = Make(static_cast<long>(text.size()), text);
            break;
        }
        case 7: /* assignment from a KString, itself included */
            if (o != t && model[o].size())
                m = Make(static_cast<long>(Text(model[o]).size()), Text(model[o]));
            s = pool[o];
            break;
        case 8: { /* At: a pointer into the buffer for 1..len */
            const char* p = static_cast<const KString&>(s).At(n);
            FUZZ_CHECK(p == ((s.str && n >= 1 && n <= s.len) ? s.str + n - 1 : nullptr));
            FUZZ_CHECK(s.At(n) == p);
            break;
        }
        case 9: { /* SetAt of one byte never reaches the terminator */
            const char c = static_cast<char>(in.Integral<uint8_t>());
            s.SetAt(n, c);
            if (!m.empty() && n >= 1 && n <= Len(m))
                m[static_cast<std::size_t>(n) - 1] = c;
            break;
        }
        default: { /* a copy of a string keeps its capacity */
            KString copy(s);
            Same(copy, m.empty() ? Model() : Make(Len(m), Text(m)));
            break;
        }
        }
        for (int i = 0; i < POOL; ++i)
            Same(pool[i], model[i]);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    Harness h(in);
    for (int step = 0; step < 64 && in.Remaining() > 0; ++step)
        h.Step();
    return 0;
}
