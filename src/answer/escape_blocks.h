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
 * `special`, as entities; returns the bytes it stands for. The block goes
 * out in one store; each entity then in a store of eight bytes at its place,
 * and the bytes after it in a store of the block's rest after it, each
 * overwritten from the next entity on. The first step runs whether or not
 * there is a special, with none at the block's end: its stores land past
 * the bytes that count, and no branch waits for the count of specials,
 * which varies from block to block as the text does. `far`: the input goes
 * on for another block. */
FORMGATE_BLOCK_INLINE std::size_t WithEntities(char* out, const unsigned char* block, const Reg& x,
                                               uint64_t special, bool far)
{
    Store(out, x);
    std::size_t size = 64;
    char* at = out; /* where byte `done` of the block went */
    unsigned done = 0;
    do {
        const unsigned k = special != 0 ? LowestBit(special) : 64;
        const uint64_t e = entity_words.word[block[k & 63] & 31];
        const unsigned length = special != 0 ? static_cast<unsigned>(e >> 56) : 1;
        std::memcpy(at + (k - done), &e, 8);
        at += k - done + length;
        done = k < 64 ? k + 1 : 64;
        CopyRest(at, block, done, far);
        size += length - 1;
        special &= special - 1;
    } while (special != 0);
    return size;
}

/* Escapes blocks of 64 bytes from the start of `p` while the output has
 * room for every byte of one to become the longest replacement, and for the
 * whole stores after it; returns where the escaping stopped, at a
 * character's start. A block that is not sound goes byte by byte from the
 * start of its first character (one byte back when the block before left
 * a lead byte) to its end, outside the loop over sound blocks, so that no
 * call in that loop makes it give up the registers that hold its
 * constants. */
FORMGATE_BLOCK_ENTRY std::size_t Blocks(const unsigned char* p, std::size_t n, Out& o)
{
    constexpr std::size_t block = 64;
    /* The output's end is kept here, not in `o`, whose bytes the stores
     * could alias. */
    char* const out = o.out;
    const std::size_t room = o.room;
    std::size_t written = o.written;
    std::size_t i = 0;
    uint64_t carry = 0; /* the block begins with the second byte of a pair */
    for (;;) {
        bool unsound = false;
        while (n - i >= block && room - written >= 9 * block) {
            const Reg x = Load(p + i);
            const Classes c = Classify(x);
            const Pairs pairs = PairUp(c.lead, carry);
            if (Unsound(c, pairs.second) != 0) {
                unsound = true;
                break;
            }
            written += WithEntities(out + written, p + i, x, c.special, n - i >= 2 * block);
            carry = pairs.carry;
            i += block;
        }
        if (!unsound)
            break;
        const std::size_t end = i + block;
        i -= carry;
        o.written = written - carry; /* the lead byte, copied as the block before's last */
        while (i < end)
            SjisStep(p, n, i, o);
        written = o.written;
        carry = 0;
    }
    o.written = written - carry;
    return i - carry;
}
