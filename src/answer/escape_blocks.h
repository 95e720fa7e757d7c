/*
 * The block loop of the Shift-JIS escaping, written once for the three
 * block paths of escape.cpp. A function that uses vector instructions must
 * carry their target attribute, and an attribute cannot depend on a
 * template's parameter, so escape.cpp includes this file once in each
 * path's namespace, after that path's Reg, Load, Store, Classify and
 * CopyRest, with FORMGATE_BLOCK_INLINE and FORMGATE_BLOCK_ENTRY set to its
 * attributes.
 *
 * No include guard: it is meant to be included more than once.
 */

/* Writes the sound block `x` (at `block` in the input) with its specials,
 * `special` (not empty), as entities; returns the bytes it stands for. The
 * bytes between the specials go out in whole stores, each overwritten from
 * where the next entity begins, and each entity in a store of eight bytes,
 * overwritten from its end. `far`: the input goes on for another block. */
FORMGATE_BLOCK_INLINE std::size_t WithEntities(char* out, const unsigned char* block, const Reg& x,
                                               uint64_t special, bool far)
{
    Store(out, x);
    unsigned k = LowestBit(special);
    std::size_t w = k;
    for (;;) {
        const uint64_t e = entity_words.word[block[k] & 31];
        std::memcpy(out + w, &e, 8);
        w += e >> 56;
        const unsigned done = k + 1;
        CopyRest(out + w, block, done, far);
        special &= special - 1;
        if (special == 0)
            return w + 64 - done;
        k = LowestBit(special);
        w += k - done;
    }
}

/* Escapes blocks of 64 bytes from the start of `p` while the output has
 * room for every byte of one to become the longest replacement, and for the
 * whole stores after it; returns where the escaping stopped, at a
 * character's start. A block that is not sound goes byte by byte from the
 * start of its first character (one byte back when the block before left
 * a lead byte) to its end. */
FORMGATE_BLOCK_ENTRY std::size_t Blocks(const unsigned char* p, std::size_t n, Out& o)
{
    constexpr std::size_t block = 64;
    std::size_t i = 0;
    uint64_t carry = 0; /* the block begins with the second byte of a pair */
    while (n - i >= block && o.room - o.written >= 9 * block) {
        const Reg x = Load(p + i);
        const Classes c = Classify(x);
        const Pairs pairs = PairUp(c.lead, carry);
        if (Unsound(c, pairs.second) != 0) {
            const std::size_t end = i + block;
            i -= carry;
            o.written -= carry; /* the lead byte, copied as the block before's last */
            while (i < end)
                SjisStep(p, n, i, o);
            carry = 0;
            continue;
        }
        if (c.special == 0) {
            Store(o.out + o.written, x);
            o.written += block;
        } else {
            o.written += WithEntities(o.out + o.written, p + i, x, c.special, n - i >= 2 * block);
        }
        carry = pairs.carry;
        i += block;
    }
    i -= carry;
    o.written -= carry;
    return i;
}
