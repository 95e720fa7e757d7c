/*
 * Fuzzes the field store: Devide on arbitrary bytes, sizes and separators,
 * one or two calls on the same store, then Get on every slot and on fuzzed
 * positions. Every result is compared with the reference model.
 *
 * Input: the bytes to split come first (dictionary words land there); the
 * separator, the size rule, a long run to put before the bytes and the number
 * of calls are taken from the end.
 */
#include <memory>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"

namespace {

class Store : public CgiBase {
public:
    const KString& Slot(int i) const { return item[i]; }
};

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
        text.insert(0, std::string(CgiBase::MAX_FIELD_BYTES - 8 + (pad & 0x0F), (pad & 1) ? '+' : 'x'));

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
    FUZZ_CHECK(std::memcmp(data.get(), block.data(), block.size()) == 0); /* the caller's bytes stay */
    fuzz::CheckSlots(store, model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    Store store;
    fuzz::Fields model;
    FUZZ_CHECK(store.Devide(nullptr, 5, '&') == 0);
    const bool twice = in.Bool();
    if (twice)
        SplitOnce(store, model, in, false);
    SplitOnce(store, model, in, true);
    for (int probe : {-1, 32, 33, 1 << 30, -(1 << 30)})
        FUZZ_CHECK(store.Get(probe) == nullptr);
    return 0;
}
