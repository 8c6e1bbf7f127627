/*
 * Checks how the growable array DynArray appends elements, enlarges its storage and reports growth
 * to a subclass; Capacity() is in bytes and Count() in elements.
 */
#include "runtime/dyn_array.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/lobject.h"

namespace {

TEST(DynArray, StartsWith512BytesAndDoublesWhenFull) {
    DynArray<TObject*> a;
    EXPECT_EQ(a.Capacity(), 512u);
    EXPECT_EQ(a.Count(), 0u);
    TObject cells[65];
    // 64 pointers of 8 bytes fill the initial 512 bytes exactly, so the next append has to grow.
    for (int i = 0; i < 64; ++i) *a++ = &cells[i];
    EXPECT_EQ(a.Capacity(), 512u);
    *a++ = &cells[64];
    EXPECT_EQ(a.Capacity(), 1024u) << "the 65th pointer doubles the storage";
    EXPECT_EQ(a.Count(), 65u);
    for (int i = 0; i < 65; ++i) EXPECT_EQ(a[i], &cells[i]);
}

TEST(DynArray, ZeroFillCoversEveryNewByte) {
    DynArray<char> a(true);
    // 1500 one-byte appends take the capacity from 512 through 1024 to 2048.
    for (uint64_t i = 0; i < 1500; ++i) EXPECT_EQ(*a++, '\0') << i;
    EXPECT_EQ(a.Capacity(), 2048u);
    for (uint64_t i = a.Count(); i < a.Capacity(); ++i) EXPECT_EQ(a.Items()[i], '\0');
}

struct Record {
    char bytes[300];
};

// Counts growths; lives on the heap through VRQ_Malloc.
class Watched : public DynArray<Record> {
public:
    std::vector<std::pair<size_t, size_t>> growths;

protected:
    void sizeChanged(size_t oldCapacity, size_t newCapacity) override {
        growths.emplace_back(oldCapacity, newCapacity);
    }
};

TEST(DynArray, GrowthIsToldAndLargeElementsFit) {
    auto* w = new Watched;
    // At 300 bytes a record, the second (600) outgrows 512 and the fourth (1200) outgrows 1024;
    // the third (900) still fits, hence two growths.
    for (int i = 0; i < 4; ++i) (*w)++->bytes[0] = static_cast<char>(i);
    ASSERT_EQ(w->growths.size(), 2u);
    EXPECT_EQ(w->growths[0], std::make_pair(size_t{512}, size_t{1024}));
    EXPECT_EQ(w->growths[1], std::make_pair(size_t{1024}, size_t{2048}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*w)[i].bytes[0], i);
    DynArray<Record>* base = w;
    delete base;  // the virtual destructor frees storage and object
}

}  // namespace
