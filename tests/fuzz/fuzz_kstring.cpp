/*
 * Fuzzes sequences of counted-string operations decoded from the input, on a
 * pool of three strings: the core (construction, Realloc, assignment, At,
 * SetAt), the length changes, the writes into the buffer, the parts of a
 * text, numbers as text, concatenation and comparison. Sources are other
 * strings of the pool, the target itself, texts that point into the target's
 * own buffer, or texts from the input (some longer than a string can hold).
 * After every operation each string of the pool is compared byte for byte
 * with a model that applies the operation's rule to a separate copy of its
 * source, or, for the operations of a source, with the same operation run on
 * a separate copy of the string and of its source: an overlapping source must
 * give the same result as a separate one.
 */
#include <algorithm>
#include <cstdio>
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

/* A string with exactly the buffer of `m`, bytes after an inner zero
 * included. */
void Load(KString& s, const Model& m)
{
    s.Realloc(static_cast<int16_t>(Len(m)));
    if (!m.empty())
        std::copy(m.begin(), m.end(), s.str);
}

/* The operations that take a source, each run twice: on the pool string with
 * its source as chosen (possibly itself, or a text inside its own buffer), and
 * on a separate copy with a separate copy of the source. Both must give the
 * same bytes. */
enum SourceOp {
    GROW,
    RESIZE,
    LEFT,
    LEFT_SRC,
    LEFT_TEXT,
    COPY_TEXT,
    COPY_SRC,
    SET_AT_TEXT,
    SET_FIRST,
    APPEND_TEXT,
    APPEND_SRC,
    FROM,
    FROM_SRC,
    FROM_TEXT,
    BEFORE,
    BEFORE_SRC,
    SOURCE_OPS
};

void Apply(KString& t, SourceOp op, const KString& src, const char* text, int16_t n, uint16_t code)
{
    switch (op) {
    case GROW:
        FUZZ_CHECK(&t.Grow(n) == &t);
        break;
    case RESIZE:
        FUZZ_CHECK(&t.Resize(n) == &t);
        break;
    case LEFT:
        FUZZ_CHECK(&t.Left(n) == &t);
        break;
    case LEFT_SRC:
        FUZZ_CHECK(&t.Left(src, n) == &t);
        break;
    case LEFT_TEXT:
        FUZZ_CHECK(&t.Left(text, n) == &t);
        break;
    case COPY_TEXT:
        FUZZ_CHECK(&t.Copy(text) == &t);
        break;
    case COPY_SRC:
        FUZZ_CHECK(&t.Copy(src) == &t);
        break;
    case SET_AT_TEXT:
        FUZZ_CHECK(&t.SetAt(n, text) == &t);
        break;
    case SET_FIRST:
        FUZZ_CHECK(&t.SetFirst(static_cast<char>(code)) == &t);
        break;
    case APPEND_TEXT:
        FUZZ_CHECK(&(t += text) == &t);
        break;
    case APPEND_SRC:
        FUZZ_CHECK(&(t += src) == &t);
        break;
    case FROM:
        FUZZ_CHECK(&t.From(n) == &t);
        break;
    case FROM_SRC:
        FUZZ_CHECK(&t.From(src, n) == &t);
        break;
    case FROM_TEXT:
        FUZZ_CHECK(&t.From(text, n) == &t);
        break;
    case BEFORE:
        FUZZ_CHECK(&t.Before(code) == &t);
        break;
    case BEFORE_SRC:
        FUZZ_CHECK(&t.Before(src, code) == &t);
        break;
    default:
        break;
    }
}

/* The capacity after a length change, for the model. */
long NewLength(SourceOp op, int len, int16_t n)
{
    switch (op) {
    case GROW:
        return long{len} + n;
    case RESIZE:
        return n;
    default:
        return len == 0 || n <= 0 ? 0 : std::min<long>(len, n);
    }
}

/* Comparison is an order on texts: exactly one of <, == and > holds, and
 * swapping the operands swaps < and >. */
void CheckOrder(const KString& a, const KString& b)
{
    const bool lt = a < b;
    const bool eq = a == b;
    const bool gt = a > b;
    FUZZ_CHECK(int{lt} + int{eq} + int{gt} == 1);
    FUZZ_CHECK((b < a) == gt && (b > a) == lt && (b == a) == eq);
    if (b.str)
        FUZZ_CHECK((a < b.str) == lt && (a == b.str) == eq && (a > b.str) == gt);
    FUZZ_CHECK(a == a);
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
        switch (in.InRange<int>(0, 14)) {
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
        case 11:
        case 12: { /* an operation with a source, overlapping or not */
            const auto op = static_cast<SourceOp>(in.InRange<int>(0, SOURCE_OPS - 1));
            const auto code = in.Integral<uint16_t>();
            std::string input = InputText(null);
            /* the text source: an input text, null, or a text inside a pool string */
            const char* text = null ? nullptr : input.c_str();
            if (in.Bool() && pool[o].str)
                text = pool[o].str + in.InRange<int>(0, pool[o].len);
            const std::string text_copy = text ? text : "";
            KString clone;
            Load(clone, m);
            KString src_copy;
            Load(src_copy, model[o]);
            Apply(s, op, pool[o], text, n, code);
            Apply(clone, op, src_copy, text ? text_copy.c_str() : nullptr, n, code);
            fuzz::CheckKString(s);
            FUZZ_CHECK(Of(s) == Of(clone));
            /* The text carried over to the new length. */
            if (op == GROW || op == RESIZE || op == LEFT)
                FUZZ_CHECK(Of(s) == Make(NewLength(op, Len(m), n), Text(m)));
            m = Of(s);
            /* A source that is the target changed with it. */
            if (o == t || op == BEFORE_SRC || op == FROM_SRC)
                model[o] = Of(pool[o]);
            break;
        }
        case 13: { /* numbers as text, concatenation and comparison */
            const auto value = in.Integral<int32_t>();
            KString dec = KString::Dec(value);
            KString hex = KString::Hex(value);
            Same(dec, Make(32, std::to_string(value)));
            char h[16];
            std::snprintf(h, sizeof h, "%x", static_cast<unsigned>(value));
            Same(hex, Make(24, h));
            KString joined = s + pool[o];
            fuzz::CheckKString(joined);
            const std::string both = Text(m) + Text(model[o]);
            Same(joined, Make(static_cast<long>(both.size()), both));
            std::string input = InputText(null);
            KString with_text = s + (null ? static_cast<const char*>(nullptr) : input.c_str());
            const std::string both_text = Text(m) + input;
            Same(with_text, Make(static_cast<long>(both_text.size()), both_text));
            CheckOrder(s, pool[o]);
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
