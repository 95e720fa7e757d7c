/*
 * Fuzzes the field-file constructor: the file's bytes and the separator come
 * from the input. The model reads the file as text (carriage returns dropped,
 * 0x1A ends it), keeps its first 32766 bytes, and splits that block with the
 * zero bytes after the text, as the constructor does.
 */
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "request_support.h"

namespace {

class FieldFile : public CgiInterface {
public:
    FieldFile(const char* file, char sep) : CgiInterface(file, sep) {}
    const KString& Slot(int i) const { return item[i]; }
};

constexpr std::size_t BLOCK = KString::MAX_LEN;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const auto flags = in.Integral<uint8_t>();
    const char sep = (flags & 1)   ? '&'
                     : (flags & 2) ? '\n'
                                   : static_cast<char>(in.Integral<uint8_t>());
    const auto pad = in.Integral<uint8_t>();
    std::string bytes = in.Rest();
    if ((pad & 0xF0) == 0xF0) /* around the longest text the block holds */
        bytes.insert(0, std::string(BLOCK - 8 + (pad & 0x0F), (pad & 1) ? '\r' : 'x'));

    fuzz::Fields model;
    int gotdata = 0;
    const char* name = nullptr;
    switch ((flags >> 2) & 3) {
    case 0: { /* a missing file is never created */
        std::remove(fuzz::ScratchFile().c_str());
        name = fuzz::ScratchFile().c_str();
        FieldFile missing(name, sep);
        FUZZ_CHECK(missing.gotdata == 0);
        fuzz::CheckSlots(missing, model);
        FUZZ_CHECK(std::fopen(name, "rb") == nullptr);
        return 0;
    }
    case 1: { /* no name */
        FieldFile none(nullptr, sep);
        FUZZ_CHECK(none.gotdata == 0);
        fuzz::CheckSlots(none, model);
        return 0;
    }
    default:
        break;
    }
    fuzz::WriteScratch(bytes);
    std::string block = fuzz::AsText(bytes).substr(0, BLOCK);
    block.resize(BLOCK, '\0');
    fuzz::Devide(model, block, sep);
    gotdata = 1;

    FieldFile file(fuzz::ScratchFile().c_str(), sep);
    FUZZ_CHECK(file.gotdata == gotdata);
    fuzz::CheckSlots(file, model);
    return 0;
}
