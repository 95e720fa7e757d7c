/*
 * A program that links formgate.dll catches the std::bad_alloc of an
 * allocation that fails inside the DLL, and goes on using the library.
 *
 * The exception is thrown by the operator new that the DLL calls and unwinds
 * through the DLL's frames into the program's. In the 32-bit build (DWARF
 * unwinding) that works only when both modules share one unwinder (the
 * compiler's runtime DLLs beside formgate.dll): with a runtime linked into
 * each module the unwinder of the DLL knows none of the program's frames and
 * the program ends in std::terminate. The 64-bit build unwinds through the
 * tables that Windows keeps for every module, so there a program with a
 * runtime of its own catches the exception too.
 *
 * The allocation is made to fail for real, inside the DLL: a replaced
 * operator new in this program would not be the one the DLL calls. While an
 * Exhausted object lives, every free range of the program's address space
 * is reserved and the C runtime's heap, which every module of the process
 * allocates from, holds no free block of kBlocked bytes. A 32-bit program has
 * 2 GiB of it. A 64-bit one has 128 TiB, and reserving them all would make
 * Wine commit a byte of its own bookkeeping for each 4 KiB page (tens of
 * GiB): it runs under an address-space limit of a few GiB instead
 * (FORMGATE_WINE_ADDRESS_LIMIT, see cmake/wine-run), and reserves no range
 * larger than kLargestRange.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <formgate.h>

namespace {

/* The library's largest allocations: a field of MAX_FIELD_BYTES bytes and
 * its terminator, a field file's block of KString::MAX_LEN bytes and its
 * terminator. */
constexpr std::size_t kBlocked = CgiBase::MAX_FIELD_BYTES + 1;

/* The heap is filled with blocks of kFloor bytes and more, so no free block
 * of kFloor bytes is left. A headroom block taken before and freed after
 * leaves the small allocations of the test and of the exception's throw
 * their room; even merged with free neighbours on both sides it stays below
 * kBlocked. */
constexpr std::size_t kFloor = 8192;
constexpr std::size_t kHeadroom = 8192;
static_assert(kHeadroom + 2 * kFloor < kBlocked);

/* Larger than any free range a 64-bit program has under its address-space
 * limit. When a range of this size can still be reserved the limit is not
 * in force: an Exhausted object then takes nothing, and Holds() fails at once
 * instead of the reservations costing Wine gigabytes. A 32-bit program's
 * whole space is smaller. */
constexpr std::uint64_t kLargestRange = std::uint64_t{16} << 30;

constexpr const char* kRoomLeft =
    "the heap still has room for the library's largest allocation (a 64-bit program runs "
    "with FORMGATE_WINE_ADDRESS_LIMIT set: see cmake/wine-run)";

class Exhausted {
public:
    Exhausted()
    {
        reserved_.reserve(1 << 16); /* before the address space is gone */
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        if (Space(info) > kLargestRange) {
            void* probe = VirtualAlloc(nullptr, static_cast<std::size_t>(kLargestRange),
                                       MEM_RESERVE, PAGE_NOACCESS);
            if (probe) {
                VirtualFree(probe, 0, MEM_RELEASE);
                return;
            }
        }
        for (std::size_t size = LargestRange(info); size >= info.dwAllocationGranularity;
             size /= 2) {
            while (reserved_.size() < reserved_.capacity()) {
                void* range = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (!range)
                    break;
                reserved_.push_back(range);
            }
        }
        void* headroom = std::malloc(kHeadroom);
        for (std::size_t size = std::size_t{1} << 20; size >= kFloor; size /= 2) {
            /* Each block holds the address of the one taken before it. */
            while (void* block = std::malloc(size)) {
                *static_cast<void**>(block) = blocks_;
                blocks_ = block;
            }
        }
        std::free(headroom);
    }

    Exhausted(const Exhausted&) = delete;
    Exhausted& operator=(const Exhausted&) = delete;

    ~Exhausted() { Release(); }

    /* The size of the program's address space. */
    static std::uint64_t Space(const SYSTEM_INFO& info)
    {
        return reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress) -
               reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
    }

    /* The largest power of two within the program's address space and not
     * above kLargestRange: 1 GiB of the 2 GiB a 32-bit program has. Halving
     * from there takes a few ranges of each size, so the free space is
     * reserved in some dozens of calls. */
    static std::size_t LargestRange(const SYSTEM_INFO& info)
    {
        std::uint64_t space = Space(info);
        std::uint64_t size = 1;
        while (size <= space / 2 && size < kLargestRange)
            size *= 2;
        return static_cast<std::size_t>(size);
    }

    /* Gives the heap blocks and the address space back. */
    void Release()
    {
        while (blocks_) {
            void* next = *static_cast<void**>(blocks_);
            std::free(blocks_);
            blocks_ = next;
        }
        for (void* range : reserved_)
            VirtualFree(range, 0, MEM_RELEASE);
        reserved_.clear();
    }

    /* Whether an allocation of kBlocked bytes fails now, while a small one
     * still succeeds. */
    static bool Holds()
    {
        void* big = std::malloc(kBlocked);
        std::free(big);
        void* small = std::malloc(64);
        std::free(small);
        return !big && small;
    }

private:
    std::vector<void*> reserved_;
    void* blocks_ = nullptr;
};

/* A field file of one field, removed again at the end. */
class FieldFile {
public:
    explicit FieldFile(const char* text) : name_("out_of_memory_fields.txt")
    {
        std::FILE* f = std::fopen(name_.c_str(), "wb");
        if (f) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    ~FieldFile() { std::remove(name_.c_str()); }
    const char* name() const { return name_.c_str(); }

private:
    std::string name_;
};

} // namespace

/* Devide's field buffer for a segment of MAX_FIELD_BYTES bytes cannot be
 * had: the exception reaches the program, the store still splits a short
 * text, and the long one once memory is back. */
TEST(DllOutOfMemory, DevideThrowsBadAllocToTheProgramAndWorksAfter)
{
    std::string field = "long=" + std::string(CgiBase::MAX_FIELD_BYTES - 5, 'a');
    std::string small = "name=value";
    CgiBase store;
    {
        Exhausted exhausted;
        ASSERT_TRUE(Exhausted::Holds()) << kRoomLeft;
        EXPECT_THROW(store.Devide(field.data(), static_cast<int>(field.size()), '&'),
                     std::bad_alloc);
        EXPECT_EQ(store.Devide(small.data(), 0, '&'), 1);
        EXPECT_STREQ(store.Get(0), "name=value");
    }
    EXPECT_EQ(store.Devide(field.data(), static_cast<int>(field.size()), '&'), 1);
    ASSERT_NE(store.Get(0), nullptr);
    EXPECT_EQ(std::string(store.Get(0)), field);
}

/* The file constructor's block cannot be had: the exception leaves the
 * constructor, and the same file is read once memory is back. */
TEST(DllOutOfMemory, FileConstructorThrowsBadAllocToTheProgramAndWorksAfter)
{
    FieldFile file("name=value&x=a+b");
    {
        Exhausted exhausted;
        ASSERT_TRUE(Exhausted::Holds()) << kRoomLeft;
        EXPECT_THROW(CgiInterface(file.name(), '&'), std::bad_alloc);
    }
    CgiInterface cgi(file.name(), '&');
    EXPECT_EQ(cgi.gotdata, 1);
    EXPECT_STREQ(cgi.Property("name"), "value");
    EXPECT_STREQ(cgi.Property("x"), "a b");
}
