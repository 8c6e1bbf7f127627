// The C-string-keyed hash map, its value-cell maps (tag 21 values) and the
// handler registry.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/string_hash.h"
#include "value_state_fixture.h"

namespace {

// All bits set is what lookups report for an absent key. Read as a signed number it is -1.
constexpr uint64_t kMissing = ~uint64_t{0};

// Lets the smart pointer release a map through its own delete function, also when a failed
// assertion leaves the test early.
struct HashDeleter {
    void operator()(TStringHash* h) const { VRQ_StringHashDelete(h); }
};
using HashPtr = std::unique_ptr<TStringHash, HashDeleter>;

// The walk goes by bucket, so its order depends on the hashes; sorting makes the result
// comparable. The callback cannot capture anything if it is to become a plain function pointer, so
// the vector travels through the context argument.
std::vector<uint64_t> SortedValues(TStringHash* h) {
    std::vector<uint64_t> out;
    VRQ_StringHashENUM(h, &out, [](TStringHash*, void* ctx, HashItem* item) {
        static_cast<std::vector<uint64_t>*>(ctx)->push_back(item->value);
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Keys "ab" and "ba" have equal additive hashes, so only a comparison of the text tells them
// apart. The characters { and [ differ by the same bit as a lower and upper case letter, so
// folding must be limited to letters to keep "a{" and "a[" distinct.
TEST(StringHash, CaseRulesDecideWhichKeysMatch) {
    struct Case {
        bool caseSensitive;
        bool additive;
        const char* added;
        const char* looked;
        bool found;
    };
    const Case cases[] = {
        {false, false, "KEY", "Key", true},  {true, false, "KEY", "Key", false}, {true, false, "Key", "Key", true},
        {true, true, "ab", "ba", false},     {true, true, "ab", "ab", true},     {false, false, "a[", "A[", true},
        {false, false, "a{", "a[", false},
    };
    for (const Case& c : cases) {
        HashPtr h(VRQ_StringHashCreateEx2(4, c.caseSensitive, false, c.additive));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(VRQ_StringHashAdd(h.get(), c.added, 7), 1);
        uint64_t v = 0;
        EXPECT_EQ(VRQ_StringHashFindValue(h.get(), c.looked, &v), c.found) << c.added << " / " << c.looked;
        // The variable started at 0, so a failed lookup must have stored the missing value in it.
        EXPECT_EQ(v, c.found ? 7u : kMissing);
        // Removing a key that does not match changes nothing.
        VRQ_StringHashRemove(h.get(), c.looked);
        EXPECT_EQ(VRQ_StringHashGetSize(h.get()), c.found ? 0 : 1);
    }
}

TEST(StringHash, HashesFollowTheirRules) {
    // "ab" and "ba" share a sum, so the additive hash puts them in one bucket.
    HashPtr additive(VRQ_StringHashCreateEx2(64, true, false, true));
    VRQ_StringHashAdd(additive.get(), "ab", 1);
    VRQ_StringHashAdd(additive.get(), "ba", 2);
    // The sum is 97 + 98 = 195, whatever the order of the letters.
    EXPECT_EQ(VRQ_StringHashFind(additive.get(), "ab")->hash, uint32_t{'a' + 'b'});
    // New items go to the front of their bucket, so the later "ba" links to the earlier "ab".
    EXPECT_EQ(VRQ_StringHashFind(additive.get(), "ba")->next, VRQ_StringHashFind(additive.get(), "ab"));

    HashPtr shifted(VRQ_StringHashCreate(64));
    VRQ_StringHashAdd(shifted.get(), "ab", 1);
    uint32_t h = 0;
    // Recomputes the default hash by hand. The letter a gives 97; then 97 * 32 + 98 is 3202, and
    // 3202 xor 97 gives 3299.
    for (char ch : std::string("ab")) h ^= h * 32 + static_cast<unsigned char>(ch);
    EXPECT_EQ(VRQ_StringHashFind(shifted.get(), "ab")->hash, h);

    HashPtr folded(VRQ_StringHashCreateEx(64, false, false));
    VRQ_StringHashAdd(folded.get(), "ab", 1);
    h = 0;
    // A map that ignores case hashes the upper-case form, so the key "ab" must hash like "AB";
    // otherwise equal keys could land in different buckets.
    for (char ch : std::string("AB")) h ^= h * 32 + static_cast<unsigned char>(ch);
    EXPECT_EQ(VRQ_StringHashFind(folded.get(), "ab")->hash, h);
}

// Adding never overwrites: a second item with the same key sits in front of the first. Each
// removal takes away one item, the newest, which brings the earlier value back into view.
TEST(StringHash, DuplicateKeysHideEarlierOnes) {
    HashPtr h(VRQ_StringHashCreate(4));
    EXPECT_EQ(VRQ_StringHashAdd(h.get(), "a", 1), 1);
    EXPECT_EQ(VRQ_StringHashAdd(h.get(), "a", 2), 2);
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), "a"), 2u);
    VRQ_StringHashRemove(h.get(), "a");
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), "a"), 1u);
    EXPECT_TRUE(VRQ_StringHashModify(h.get(), "a", 9));
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), "a"), 9u);
    VRQ_StringHashRemove(h.get(), "a");
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), "a"), kMissing);
    // Modify changes existing items only; the size of 0 below shows that it did not add the key.
    EXPECT_FALSE(VRQ_StringHashModify(h.get(), "a", 3));
    EXPECT_EQ(VRQ_StringHashGetSize(h.get()), 0);
}

TEST(StringHash, PointerKeysMatchByAddress) {
    HashPtr h(VRQ_StringHashCreateEx(4, true, true));
    // Separate arrays guarantee two addresses for the same text, whereas a compiler may merge
    // equal string literals into one.
    char first[] = "same";
    char second[] = "same";
    VRQ_StringHashAdd(h.get(), first, 1);
    EXPECT_EQ(VRQ_StringHashFind(h.get(), first)->key, first) << "pointer keys are not copied";
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), second), kMissing);
    VRQ_StringHashAdd(h.get(), second, 2);
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), first), 1u);
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), second), 2u);
}

TEST(StringHash, RehashKeepsEveryItemFindable) {
    HashPtr h(VRQ_StringHashCreate(4));
    EXPECT_EQ(h->bucketCount, 4);
    std::map<std::string, uint64_t> model;
    for (uint64_t i = 0; i < 200; ++i) {
        std::string key = "k" + std::to_string(i);
        VRQ_StringHashAdd(h.get(), key.c_str(), i);
        model[key] = i;
    }
    EXPECT_FALSE(VRQ_StringHashRehash(h.get(), 4)) << "no growth when n is not above the bucket count";
    // A request for 5 buckets is rounded up by doubling, from 4 to 8.
    EXPECT_TRUE(VRQ_StringHashRehash(h.get(), 5));
    EXPECT_EQ(h->bucketCount, 8);
    // Calling the member directly with false takes the count as given, so 13 stays 13 and the mask
    // is one less. The loop below then shows that lookups still agree with where items were placed
    // when the count is not a power of two.
    EXPECT_TRUE(h->Rehash(13, false));
    EXPECT_EQ(h->bucketCount, 13);
    EXPECT_EQ(h->mask, 12u);
    for (const auto& [key, value] : model) EXPECT_EQ(VRQ_StringHashValueOf(h.get(), key.c_str()), value) << key;
    EXPECT_EQ(VRQ_StringHashGetSize(h.get()), 200);
    // Without a callback the walk visits nothing of use but still returns the number of buckets.
    EXPECT_EQ(VRQ_StringHashENUM(h.get(), nullptr, nullptr), 13);
}

// Moving items to new buckets must keep the relative order of equal keys, or the older "dup" would
// come to the front and hide the newer one.
TEST(StringHash, AutoRehashDoublesAndKeepsDuplicatesInOrder) {
    HashPtr h(VRQ_StringHashCreate(4));
    VRQ_StringHashSetAutoRehash(h.get(), 1);
    VRQ_StringHashAdd(h.get(), "dup", 1);
    VRQ_StringHashAdd(h.get(), "dup", 2);
    for (int i = 0; i < 40; ++i) VRQ_StringHashAdd(h.get(), std::to_string(i).c_str(), static_cast<uint64_t>(i));
    EXPECT_GE(h->bucketCount, h->used) << "buckets double once the items outnumber them";
    // A power of two has a single bit set, so this product is zero. With 42 items added, the map
    // must have at least 64 buckets.
    EXPECT_EQ(h->bucketCount & (h->bucketCount - 1), 0);
    EXPECT_EQ(VRQ_StringHashValueOf(h.get(), "dup"), 2u) << "the later item still hides the earlier one";
}

// Increment adds one to values at or below the pivot, and decrement takes one from values at or
// above it. With pivot 3, the values 1, 3, 5 become 2, 4, 5 in the first map and 1, 2, 4 in the
// second.
TEST(StringHash, IncAndDecShiftValuesAroundAPivot) {
    HashPtr h(VRQ_StringHashCreate(4));
    VRQ_StringHashAdd(h.get(), "a", 1);
    VRQ_StringHashAdd(h.get(), "b", 3);
    VRQ_StringHashAdd(h.get(), "c", 5);
    VRQ_StringHashIncValue(h.get(), 3);
    EXPECT_EQ(SortedValues(h.get()), (std::vector<uint64_t>{2, 4, 5}));
    HashPtr g(VRQ_StringHashCreate(4));
    VRQ_StringHashAdd(g.get(), "a", 1);
    VRQ_StringHashAdd(g.get(), "b", 3);
    VRQ_StringHashAdd(g.get(), "c", 5);
    VRQ_StringHashDecValue(g.get(), 3);
    EXPECT_EQ(SortedValues(g.get()), (std::vector<uint64_t>{1, 2, 4}));
    // Signed comparison: the missing value (-1) lies below every pivot.
    VRQ_StringHashAdd(g.get(), "m", kMissing);
    VRQ_StringHashIncValue(g.get(), 0);
    EXPECT_EQ(VRQ_StringHashValueOf(g.get(), "m"), 0u);
}

TEST(StringHash, EnumerationMayRemoveTheVisitedItem) {
    HashPtr h(VRQ_StringHashCreate(4));
    for (int i = 0; i < 20; ++i) VRQ_StringHashAdd(h.get(), std::to_string(i).c_str(), static_cast<uint64_t>(i));
    int visited = 0;
    VRQ_StringHashENUM(h.get(), &visited, [](TStringHash* map, void* ctx, HashItem* item) {
        ++*static_cast<int*>(ctx);
        // The key is copied first because removal may free the item, and with it the text being
        // compared. The walk itself must not depend on the visited item after the callback
        // returns.
        std::string key = item->key;
        map->Remove(key.c_str());
    });
    EXPECT_EQ(visited, 20);
    EXPECT_EQ(VRQ_StringHashGetSize(h.get()), 0);
}

// Each call has its own quiet result: -1 for an add, the missing value for a lookup, 0 for a size
// and the shared nil object for a cell.
TEST(StringHash, NullMapsAndKeysFailQuietly) {
    EXPECT_EQ(VRQ_StringHashAdd(nullptr, "a", 1), -1);
    EXPECT_EQ(VRQ_StringHashValueOf(nullptr, "a"), kMissing);
    EXPECT_EQ(VRQ_StringHashGetSize(nullptr), 0);
    VRQ_StringHashDelete(nullptr);
    HashPtr h(VRQ_StringHashCreate(4));
    EXPECT_EQ(VRQ_StringHashAdd(h.get(), nullptr, 1), -1);
    EXPECT_EQ(VRQ_StringHashFind(h.get(), nullptr), nullptr);
    EXPECT_EQ(VRQ_StringHashGetSZString(h.get(), nullptr), VRQ_GetGlobalNilObj());
}

class StringHashCells : public ValueStateTest {};

TEST_F(StringHashCells, SetGivesOneCellPerKeyAndGetFallsBackToNil) {
    HashPtr h(VRQ_StringHashCreate(4));
    int isNew = -1;
    TObject* a = VRQ_StringHashSetSZStringEx(h.get(), "a", &isNew);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(a->tag, VT_NIL);
    // Asking again for the same key returns the same cell, so a value already stored there is
    // kept.
    EXPECT_EQ(VRQ_StringHashSetSZStringEx(h.get(), "a", &isNew), a);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(VRQ_StringHashGetSZString(h.get(), "a"), a);
    EXPECT_EQ(VRQ_StringHashGetSZString(h.get(), "b"), VRQ_GetGlobalNilObj());
    // A key whose value is the missing word gets a cell in place.
    VRQ_StringHashAdd(h.get(), "m", kMissing);
    EXPECT_EQ(VRQ_StringHashGetSZString(h.get(), "m"), VRQ_GetGlobalNilObj());
    TObject* m = VRQ_StringHashSetSZStringEx(h.get(), "m", &isNew);
    EXPECT_EQ(isNew, 1);
    // The count stays at 2 because the cell was put into the existing "m" item instead of a second
    // item with that key.
    EXPECT_EQ(VRQ_StringHashGetSize(h.get()), 2);
    EXPECT_EQ(VRQ_StringHashGetSZString(h.get(), "m"), m);
    // The cells are released here with the state at hand, since the deleter of the smart pointer
    // passes only the map.
    VRQ_StringHashClearAndFreeObject(&L, h.get());
    EXPECT_EQ(VRQ_StringHashGetSize(h.get()), 0);
}

TEST_F(StringHashCells, ReleasingATag21CellFreesEveryValueAndBalancesMemory) {
    const int64_t before = L.memBytes;
    // A raw pointer is used because ownership passes to the holder cell below; a smart pointer
    // would delete the map a second time.
    TStringHash* h = VRQ_StringHashCreate(4);
    VRQ_StringHashSetAutoRehash(h, 1);
    for (int i = 0; i < 12; ++i) {
        TObject* cell = VRQ_StringHashSetSZString(h, ("key" + std::to_string(i)).c_str());
        ASSERT_NE(cell, nullptr);
        // Texts grow from 1 to 111 characters, so a value that was left behind would show up in
        // the byte count.
        SetText(&L, cell, std::string(static_cast<std::size_t>(i) * 10 + 1, 'x'));
    }
    EXPECT_GT(L.memBytes, before);
    TObject holder{};
    holder.tag = VT_STRINGHASH;
    holder.value.p = h;
    holder.own = OWN_OWNED;
    VRQ_FreeObjectContent(&L, &holder);
    EXPECT_EQ(holder.tag, VT_NIL);
    const void* left = holder.value.p;  // the cell is packed: no reference to its field
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(L.memBytes, before) << "every value cell's text was released";
}

TEST(HandlerRegistry, RegistersReplacesAndFindsWithoutCase) {
    VRQ_DoManInit();
    int first = 0, second = 0;
    // The registry functions take no map argument and work on shared state, so a random suffix
    // keeps the name from meeting an earlier registration.
    const std::string name = "Handler-" + std::to_string(std::random_device{}());
    EXPECT_EQ(VRQ_FindDoMan(name.c_str()), nullptr);
    // Entries registered elsewhere may raise the returned number, so only the lower bound is
    // checked.
    EXPECT_GE(VRQ_RegisterDoMan(name.c_str(), &first), 1);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(VRQ_FindDoMan(upper.c_str()), &first);
    EXPECT_EQ(VRQ_RegisterDoMan(upper.c_str(), &first), 1) << "the same handler again";
    EXPECT_EQ(VRQ_RegisterDoMan(name.c_str(), &second), 1) << "a new handler replaces the old one";
    EXPECT_EQ(VRQ_FindDoMan(name.c_str()), &second);
    EXPECT_EQ(VRQ_RegisterDoMan(nullptr, &first), 0);
    EXPECT_EQ(VRQ_FindDoMan(nullptr), nullptr);
}

}  // namespace
