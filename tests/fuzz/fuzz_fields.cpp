/*
 * Fuzzes the field store and the lookups: Devide on arbitrary bytes, sizes
 * and separators, one or two calls on the same store, optionally one more on
 * a text that lies in one of the store's own slots, then Get on every slot
 * and on fuzzed positions, and Property by a fuzzed name and position in both
 * classes. Every result is compared with the reference model. Devide decodes
 * on the path that FORMGATE_DECODE_PATH names, or on the processor's own
 * choice.
 *
 * Input: the bytes to split come first (dictionary words land there), after
 * the input of the lookups when there are any; the separator, the size rule,
 * a long run to put before the bytes, the number of calls, whether lookups
 * follow and how a slot is split again are taken from the end.
 */
#include <memory>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"

namespace {

/* A CgiInterface without request data, filled by Devide. */
class Store : public CgiInterface {
public:
    Store() : CgiInterface(nullptr, '&') {}
    const KString& Slot(int i) const { return item[i]; }
};

/* The previous successful lookup's result, which must stay readable until
 * the next successful lookup. */
std::string last_value;
const char* last_result = nullptr;

/* `want` is the value of the field found, or nothing when none is. A found
 * empty value gives null (nodata) and releases the last result. */
void CheckLookup(const char* base, const char* iface, const std::optional<std::string>& want)
{
    if (!want || want->empty()) {
        FUZZ_CHECK(base == nullptr);
        FUZZ_CHECK(iface != nullptr && *iface == '\0');
        if (want)
            last_result = nullptr;
        else if (last_result) /* a lookup that finds nothing keeps the last result */
            FUZZ_CHECK(last_value == last_result);
        return;
    }
    FUZZ_CHECK(base != nullptr && base == iface);
    FUZZ_CHECK(*want == base);
    last_value = *want;
    last_result = base;
}

/* Both Property forms of both classes on the filled store. The CgiInterface
 * form is called second and finds the same slot, so its result is the one
 * kept. */
void Lookups(Store& store, const fuzz::Fields& model, fuzz::Input& in)
{
    last_result = nullptr;
    for (int round = 0; round < 4 && in.Remaining() > 0; ++round) {
        if (in.Bool()) {
            std::string name = in.Text(40);
            name = name.substr(0, name.find('\0'));
            const char* base = static_cast<CgiBase&>(store).Property(name.c_str());
            const std::string base_text = base ? base : "";
            const char* iface = store.Property(name.c_str());
            if (base)
                FUZZ_CHECK(base_text == iface);
            CheckLookup(base ? iface : nullptr, iface, fuzz::ValueByName(model, name));
        } else {
            const int index = in.InRange<int>(-2, CgiBase::FIELD_COUNT + 1);
            std::optional<std::string> want;
            if (index >= 0 && index < CgiBase::FIELD_COUNT && model.slot[index]) {
                const std::string& text = *model.slot[index];
                std::size_t eq = fuzz::FirstEquals(text);
                if (eq != std::string::npos)
                    want = text.substr(eq + 1);
            }
            const char* base = static_cast<CgiBase&>(store).Property(index);
            const std::string base_text = base ? base : "";
            const char* iface = store.Property(index);
            if (base)
                FUZZ_CHECK(base_text == iface);
            CheckLookup(base ? iface : nullptr, iface, want);
            const char* whole = store[index];
            const char* got = store.Get(index);
            FUZZ_CHECK(got ? whole == got : (whole != nullptr && *whole == '\0'));
        }
    }
    FUZZ_CHECK(static_cast<CgiBase&>(store).Property(static_cast<const char*>(nullptr)) == nullptr);
}

/* One Devide call on a block of exactly the bytes given (heap-allocated to
 * size, so a read past them is caught), under one of four size rules. */
void SplitOnce(Store& store, fuzz::Fields& model, fuzz::Input& in, bool last)
{
    const auto flags = in.Integral<uint8_t>();
    const char sep = (flags & 1) ? '&' : static_cast<char>(in.Integral<uint8_t>());
    const auto pad = in.Integral<uint8_t>();
    std::string text = last ? in.Rest() : in.Text();
    /* A long run before the text puts its first separator near the longest
     * field, which a short input cannot reach by itself. */
    if ((pad & 0xF0) == 0xF0)
        text.insert(
            0, std::string(CgiBase::MAX_FIELD_BYTES - 8 + (pad & 0x0F), (pad & 1) ? '+' : 'x'));

    std::vector<char> block(text.begin(), text.end());
    int size = static_cast<int>(block.size());
    std::string seen = text; /* the bytes Devide may read */
    bool negative = false;
    switch ((flags >> 1) & 3) {
    case 0: /* the exact size; an empty text is passed as one zero byte with size 0 */
        if (block.empty())
            block.push_back('\0');
        break;
    case 1: /* size 0: the text up to its first zero byte */
        block.push_back('\0');
        size = 0;
        seen = text.substr(0, text.find('\0'));
        break;
    case 2: /* a size short of the block: the bytes after it are never read */
        if (!block.empty()) {
            size = 1 + static_cast<int>(flags >> 3) % static_cast<int>(block.size());
            seen = text.substr(0, static_cast<std::size_t>(size));
        } else {
            block.push_back('\0');
        }
        break;
    default:
        size = -1 - static_cast<int>(flags >> 3);
        negative = true;
        break;
    }
    if (block.empty())
        block.push_back('\0');
    std::unique_ptr<char[]> data(new char[block.size()]);
    std::memcpy(data.get(), block.data(), block.size());

    int got = store.Devide(data.get(), size, sep);
    int want = negative ? 0 : fuzz::Devide(model, seen, sep);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(got >= 0 && got <= CgiBase::FIELD_COUNT);
    /* The caller's bytes stay. */
    FUZZ_CHECK(std::memcmp(data.get(), block.data(), block.size()) == 0);
    fuzz::CheckSlots(store, model);
}

/* How one of the store's own slots is split again: whether at all, which
 * slot, from which byte of it, the size rule and the separator. */
struct Resplit {
    uint8_t how;
    uint8_t where;
    char sep;
};

Resplit TakeResplit(fuzz::Input& in)
{
    Resplit r{in.Integral<uint8_t>(), 0, '&'};
    if (r.how & 1) {
        r.where = in.Integral<uint8_t>();
        if (r.how & 2)
            r.sep = static_cast<char>(in.Integral<uint8_t>());
    }
    return r;
}

/* Devide on a text that lies in a slot of the store itself (from a byte
 * inside it, with size 0, its whole length or a shorter size): the slots
 * that the split reassigns are the ones it reads, and the result must be
 * that of splitting a separate copy, which the model does. */
void SplitOwnSlot(Store& store, fuzz::Fields& model, const Resplit& r)
{
    if (!(r.how & 1))
        return;
    int k = (r.how >> 2) % CgiBase::FIELD_COUNT;
    for (int tries = 0; tries < CgiBase::FIELD_COUNT && !model.slot[k]; ++tries)
        k = (k + 1) % CgiBase::FIELD_COUNT;
    if (!model.slot[k])
        return;
    const std::string& slot = *model.slot[k];
    const std::size_t from = r.where % slot.size();
    char* own = store.Get(k);
    FUZZ_CHECK(own != nullptr);
    own += from;
    std::string seen = slot.substr(from);
    int size = 0; /* up to the slot's terminator */
    if (r.how & 0x80) {
        /* a size within the text, its whole length at most */
        size = 1 + static_cast<int>(r.where >> 3) % static_cast<int>(seen.size());
        seen.resize(static_cast<std::size_t>(size));
    }
    const int got = store.Devide(own, size, r.sep);
    FUZZ_CHECK(got == fuzz::Devide(model, seen, r.sep));
    fuzz::CheckSlots(store, model);
}

} // namespace

/* Before the first input: the decoding path to run on. */
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ForceDecodePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    Store store;
    fuzz::Fields model;
    FUZZ_CHECK(store.Devide(nullptr, 5, '&') == 0);
    const bool twice = in.Bool();
    const bool lookups = in.Bool();
    if (twice)
        SplitOnce(store, model, in, false);
    const Resplit resplit = TakeResplit(in);
    std::string lookup_input = lookups ? in.Text(200) : std::string();
    SplitOnce(store, model, in, true);
    SplitOwnSlot(store, model, resplit);
    fuzz::Input lookup(reinterpret_cast<const uint8_t*>(lookup_input.data()), lookup_input.size());
    Lookups(store, model, lookup);
    for (int probe : {-1, 32, 33, 1 << 30, -(1 << 30)})
        FUZZ_CHECK(store.Get(probe) == nullptr);
    return 0;
}
