/*
 * The block code of form_decode_simd.cpp, written once for both widths: a
 * template over the width's operations (Bytes16, Bytes32). A function that
 * uses vector instructions must carry their target attribute, and an
 * attribute cannot depend on a template's parameter: one template without
 * an attribute could not take the operations inlined into it, and one with
 * the AVX2 attribute would run AVX2 instructions on a processor with SSE4.1
 * alone. So form_decode_simd.cpp includes this file once for each path, in a
 * namespace of its own, with FORMGATE_BLOCK_INLINE (the helpers) and
 * FORMGATE_BLOCK_ENTRY (the functions the paths call) set to that path's
 * attributes, and instantiates the templates with the path's width.
 *
 * No include guard: it is meant to be included more than once.
 */

/*
 * Where a block's bytes come from, and the bytes one and two positions on,
 * from which the escapes take their digits: At<k>() is the block moved on by
 * k bytes. A block in memory is read there, two bytes past it included. A
 * block held in a register (the last bytes of a short text, which must not
 * be read past their end) has padding after it, shifted in by the
 * registers, so that no load waits for stores to a copy.
 */
template <typename V> struct Memory {
    const char* p;
    template <int k> FORMGATE_BLOCK_INLINE typename V::Reg At() const { return V::Load(p + k); }
};

template <typename V> struct Register {
    typename V::Reg bytes;
    typename V::Reg after; /* the padding */
    template <int k> FORMGATE_BLOCK_INLINE typename V::Reg At() const
    {
        return V::template Shifted<k>(bytes, after);
    }
};

/* The class of each byte of `c` as a hexadecimal digit (zero for a byte that
 * is none) and its value as one (meaningless for a byte that is none). */
template <typename V>
FORMGATE_BLOCK_INLINE typename V::Reg DigitValues(typename V::Reg c, typename V::Reg& digit_class)
{
    const auto nibble = V::Set(0x0F);
    const auto low = V::And(c, nibble);
    const auto high = V::And(V::Right4(c), nibble);
    digit_class = V::And(V::Shuffle(V::Table(digit_class_high), high),
                         V::Shuffle(V::Table(digit_class_low), low));
    return V::Add(low, V::Shuffle(V::Table(letter_offset), high));
}

/*
 * Decodes the V::WIDTH bytes of `block` to `o` (at most V::WIDTH bytes
 * written, o moved on by the text's length) and describes the text in
 * `text`. `drop` marks positions that are not this block's to decode: digits
 * carried from the block before, positions that another block decoded,
 * positions past the end. With separators, bytes equal to `sep` are
 * separators: dropped, and never '%', zero or digits of an escape. Returns
 * false, writing nothing, when the block holds a zero byte, raw or decoded,
 * which the exact decoder handles.
 */
template <typename V, Separator separators, typename Block>
FORMGATE_BLOCK_INLINE bool DecodeBlock(const Block& block, char*& o, typename V::Mask drop,
                                       typename V::Reg sep, BlockText& text)
{
    using Reg = typename V::Reg;
    using Mask = typename V::Mask;
    using Wide = typename V::Wide;
    const Reg v = block.template At<0>();
    constexpr bool any = separators == Separator::ANY;
    const Reg is_sep = separators != Separator::NONE ? V::Eq(v, sep) : V::Zero();
    Reg pct = V::Eq(v, V::Set('%'));
    Reg zero = V::Eq(v, V::Zero());
    if (any) {
        pct = V::AndNot(is_sep, pct);
        zero = V::AndNot(is_sep, zero);
    }
    const Reg plus = V::Eq(v, V::Set('+'));
    const Reg plain = V::Xor(v, V::And(plus, V::Set('+' ^ ' ')));
    const Mask seps = V::Bits(is_sep);
    if ((V::Bits(V::Or(pct, zero)) | seps | drop) == 0) {
        V::Store(o, plain);
        o += V::WIDTH;
        text = {V::ALL, 0, 0};
        return true;
    }
    const Reg high = block.template At<1>();
    const Reg low = block.template At<2>();
    Reg high_class;
    Reg low_class;
    const Reg high_value = DigitValues<V>(high, high_class);
    const Reg low_value = DigitValues<V>(low, low_class);
    Reg not_digits = V::Eq(V::Min(high_class, low_class), V::Zero());
    if (any)
        not_digits = V::Or(not_digits, V::Or(V::Eq(high, sep), V::Eq(low, sep)));
    const Reg valid = V::AndNot(not_digits, pct);
    const Reg value = V::Or(V::And(V::Left4(high_value), V::Set(-16)), low_value);
    const Reg decoded_zero = V::And(valid, V::Eq(value, V::Zero()));
    if (V::Bits(V::Or(zero, decoded_zero)) != 0)
        return false;
    const Reg bytes = V::Blend(plain, value, valid);
    const auto escapes = static_cast<Wide>(V::Bits(valid));
    const Wide dropped = escapes << 1 | escapes << 2 | drop | seps;
    const auto keep = static_cast<Mask>(~dropped & V::ALL);
    o = V::Compact(o, bytes, keep);
    text = {keep, seps, static_cast<unsigned>(dropped >> V::WIDTH)};
    return true;
}

/* The bits of the bytes of a block that end a plain run: '%', '+', zero. */
template <typename V> FORMGATE_BLOCK_INLINE typename V::Mask SpecialBits(const char* p)
{
    const auto v = V::Load(p);
    return V::Bits(V::Or(V::Or(V::Eq(v, V::Set('%')), V::Eq(v, V::Set('+'))), V::Eq(v, V::Zero())));
}

/* The drop mask of a block that starts `done` positions before the end of
 * the blocks decoded so far: those positions, and the digits `carry` that
 * the block before took from after them. */
template <typename V> FORMGATE_BLOCK_INLINE typename V::Mask Overlap(unsigned carry, unsigned done)
{
    using Wide = typename V::Wide;
    return static_cast<typename V::Mask>(Wide{carry} << done | ((Wide{1} << done) - 1));
}

/* The blocks of a span of `n` bytes from `p` on (at least V::WIDTH + 2):
 * decoded to `out` from `p` on, the last one moved back to end two bytes
 * before the span's end, its first positions (decoded by the block before)
 * dropped, then those two bytes. Returns the decoded length. */
template <typename V>
FORMGATE_BLOCK_INLINE std::size_t DecodeBlocks(const char* src, std::size_t n, std::size_t p,
                                               char* out)
{
    char* o = out + p;
    BlockText text{0, 0, 0};
    for (; n - p >= V::WIDTH + 2; p += V::WIDTH)
        if (!DecodeBlock<V, Separator::NONE>(Memory<V>{src + p}, o, text.carry, V::Zero(), text))
            return DecodeRest(src, n, p + CarriedBytes(text.carry), out,
                              static_cast<std::size_t>(o - out));
    if (n - p > 2) {
        const std::size_t last = n - (V::WIDTH + 2);
        const auto done = static_cast<unsigned>(p - last);
        if (!DecodeBlock<V, Separator::NONE>(Memory<V>{src + last}, o, Overlap<V>(text.carry, done),
                                             V::Zero(), text))
            return DecodeRest(src, n, p + CarriedBytes(text.carry), out,
                              static_cast<std::size_t>(o - out));
    }
    return DecodeLastTwo(src, n, text.carry, out, static_cast<std::size_t>(o - out));
}

/*
 * DecodeFields for texts longer than one block: the separators are found in
 * the same blocks, dropped from the text and ending the fields. The blocks
 * are read from the caller's bytes as long as a block and its two bytes of
 * look-ahead lie inside them. The last block is the one that ends with the
 * text, its first positions (decoded by the blocks before) dropped, held in
 * a register with padding shifted in after it. No byte past the end is read,
 * and no block is copied to memory first: a load that follows such a copy at
 * once, at other offsets than its stores, waits for the stores to reach the
 * cache, which costs a short request more than its decoding.
 */
template <typename V, Separator separators>
FORMGATE_BLOCK_ENTRY std::size_t LongFields(const char* src, std::size_t n, char sep, char* out,
                                            DecodedField* fields, std::size_t max_fields)
{
    using Reg = typename V::Reg;
    const Reg separator = V::Set(sep);
    const Reg padding = V::Set(PaddingByte(sep));
    FieldSplit split(fields, max_fields);
    char* o = out;
    BlockText text{0, 0, 0};
    std::size_t p = 0;
    const std::size_t last_read = n - (V::WIDTH + 1); /* a block and its look-ahead end before n */
    for (; p < last_read; p += V::WIDTH) {
        const auto block_text = static_cast<std::size_t>(o - out);
        if (!DecodeBlock<V, separators>(Memory<V>{src + p}, o, text.carry, separator, text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        if (text.separators && !split.Separators(text, p, block_text))
            return split.count();
    }
    if (n - p == V::WIDTH + 1) {
        /* One byte more than the last block holds: a block whose last digit
         * byte is the text's last byte, shifted in. */
        const auto block_text = static_cast<std::size_t>(o - out);
        const Reg after = V::WithFirst(padding, src[n - 1]);
        if (!DecodeBlock<V, separators>(Register<V>{V::Load(src + p), after}, o, text.carry,
                                        separator, text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        if (text.separators && !split.Separators(text, p, block_text))
            return split.count();
        p += V::WIDTH;
    }
    if (p < n) {
        const std::size_t q = n - V::WIDTH; /* where the last block starts */
        const auto drop = Overlap<V>(text.carry, static_cast<unsigned>(p - q));
        const auto block_text = static_cast<std::size_t>(o - out);
        if (!DecodeBlock<V, separators>(Register<V>{V::Load(src + q), padding}, o, drop, separator,
                                        text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        text.separators &= ~drop; /* those the blocks before found */
        if (text.separators && !split.Separators(text, q, block_text))
            return split.count();
    }
    return split.Finish(n, static_cast<std::size_t>(o - out));
}

/*
 * DecodeFields of a text of one block at most (most query strings): the
 * text gathered into a register by a few loads inside it, padding after it,
 * and decoded as one block. A function of its own, so that it saves none of
 * the registers that the long one's loop needs.
 */
template <typename V, Separator separators>
FORMGATE_BLOCK_ENTRY std::size_t ShortFields(const char* src, std::size_t n, char sep, char* out,
                                             DecodedField* fields, std::size_t max_fields)
{
    using Reg = typename V::Reg;
    FieldSplit split(fields, max_fields);
    char* o = out;
    if (n > 0) {
        const Reg padding = V::Set(PaddingByte(sep));
        const bool whole = n == V::WIDTH;
        const Reg bytes = whole ? V::Load(src) : V::Short(src, n, padding);
        const auto past_end = static_cast<typename V::Mask>(whole ? 0 : V::ALL << n & V::ALL);
        BlockText text;
        if (!DecodeBlock<V, separators>(Register<V>{bytes, padding}, o, past_end, V::Set(sep),
                                        text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields, split.Progress(0, 0));
        if (text.separators && !split.Separators(text, 0, 0))
            return split.count();
    }
    return split.Finish(n, static_cast<std::size_t>(o - out));
}
