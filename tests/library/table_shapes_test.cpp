// Array-type codes and key lists of tables and matrices.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/table_shapes.h"
#include "runtime/alloc.h"
#include "runtime/lmatrix.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "tests/runtime/value_state_fixture.h"

namespace {

class TableShapesTest : public ValueStateTest {
protected:
    // The value is freed first because that needs the state L, which belongs to the base fixture.
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &v_);
        ValueStateTest::TearDown();
    }
    // Row spec: "k:a,b" makes row key k (digits: integer) holding keys a, b
    // (digits: integer), each set to 1; "k=" makes a scalar value.
    void Build(const std::vector<std::string>& rows) {
        // Puts a fresh table into v_ without freeing what was there, so callers clear v_ between
        // two builds.
        SetNewTable(&L, &v_);
        for (const std::string& spec : rows) {
            const size_t colon = spec.find_first_of(":=");
            TObject* cell = Set(v_.value.h, spec.substr(0, colon));
            if (spec[colon] == '=') {
                VRQ_SetInt(&L, cell, 1);
                continue;
            }
            SetNewTable(&L, cell);
            std::string rest = spec.substr(colon + 1);
            size_t at = 0;
            // For "a,1" the first pass takes the key a and moves to 2. The second finds no comma,
            // uses the end at 3, takes the key 1 and moves to 4, which ends the loop.
            while (at < rest.size()) {
                size_t comma = rest.find(',', at);
                if (comma == std::string::npos) comma = rest.size();
                VRQ_SetInt(&L, Set(cell->value.h, rest.substr(at, comma - at)), 1);
                at = comma + 1;
            }
        }
    }
    // Allowing the minus sign makes "-1" an integer key. Anything containing another character is
    // stored as a string.
    TObject* Set(Hash* t, const std::string& key) {
        if (!key.empty() && key.find_first_not_of("-0123456789") == std::string::npos)
            return VRQ_HashSetInt(&L, t, std::stoi(key));
        return VRQ_HashSetSZString(&L, t, key.c_str());
    }
    // Treats each key that is not an integer as a string, read by its stored length. It fits key
    // lists, which hold these two kinds.
    static std::string Keys(const TObject* keys, int32_t n) {
        std::string out;
        for (int32_t i = 0; i < n; ++i) {
            if (i) out += ' ';
            const TObject& k = keys[i];
            out += k.tag == VT_INT ? std::to_string(k.value.i) : std::string(k.value.ls->str, k.value.ls->len);
        }
        return out;
    }
    TObject v_;
};

TEST_F(TableShapesTest, ArrayTypeCodesAndKeyLists) {
    struct Case {
        std::vector<std::string> rows;
        uint8_t code;
        const char* rowKeys;
        const char* colKeys;
    };
    // Codes 0 to 2 are for scalar rows: mixed, integer or string row keys. 3 to 11 combine row and
    // column keys: integer rows give 3, 4 and 7 for string, integer and mixed columns, string rows
    // 6, 5 and 8, mixed rows 11, 10 and 9. One scalar row makes the whole table single, as the
    // last case shows. Integer keys come out sorted, strings as first met: for {"1:y,x", "0:x,z"}
    // row 0 gives x and z, then row 1 adds y.
    const Case cases[] = {
        {{}, 0, "", ""},
        {{"2=", "0=", "x="}, 0, "0 2 x", ""},
        {{"1=", "0="}, 1, "0 1", ""},
        {{"b=", "a="}, 2, "b a", ""},
        {{"1:y,x", "0:x,z"}, 3, "0 1", "x z y"},
        {{"0:3,1", "1:2"}, 4, "0 1", "1 2 3"},
        {{"r:1,0"}, 5, "r", "0 1"},
        {{"r:a", "s:b"}, 6, "r s", "a b"},
        {{"0:a,1"}, 7, "0", "a 1"},
        {{"0:a", "1:2"}, 7, "0 1", "a 2"},
        {{"r:a,1"}, 8, "r", "a 1"},
        {{"0:a", "r:a"}, 11, "0 r", "a"},
        {{"0:1", "r:2"}, 10, "0 r", "1 2"},
        {{"0:a", "r:1"}, 9, "0 r", "a 1"},
        {{"0:a", "1="}, 1, "0 1", ""},
    };
    for (const Case& c : cases) {
        Build(c.rows);
        SCOPED_TRACE(testing::PrintToString(c.rows));
        TObject* rows;
        TObject* cols;
        int32_t nr;
        int32_t nc;
        uint8_t code;
        VRQ_GetDoubleArrayIndex(&L, &v_, &rows, &nr, &cols, &nc, &code, 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(VRQ_GetArrayType(&L, &v_, false), c.code);
        EXPECT_EQ(Keys(rows, nr), c.rowKeys);
        EXPECT_EQ(Keys(cols, nc), c.colKeys);
        // Both key arrays belong to the caller and are freed in each round, even when they are
        // empty.
        VRQ_Free(rows);
        VRQ_Free(cols);
        VRQ_FreeObjectContent(&L, &v_);
    }
}

TEST_F(TableShapesTest, MatrixShapeAndScalars) {
    // The sizes are columns first, then rows: 2 and 3 give the row keys 0 to 2 and the column keys
    // 0 and 1.
    ASSERT_EQ(VRQ_CreateMatrix(&L, &v_, 2, 3, nullptr), 1);
    TObject* rows;
    TObject* cols;
    int32_t nr;
    int32_t nc;
    uint8_t code;
    VRQ_GetDoubleArrayIndex(&L, &v_, &rows, &nr, &cols, &nc, &code, 0);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(Keys(rows, nr), "0 1 2");
    EXPECT_EQ(Keys(cols, nc), "0 1");
    VRQ_Free(rows);
    VRQ_Free(cols);
    VRQ_FreeObjectContent(&L, &v_);

    VRQ_SetInt(&L, &v_, 3);
    EXPECT_EQ(VRQ_GetArrayType(&L, &v_, false), kArrayNotTable);
    // Reduces a two-dimensional code to the kind of its row keys: 6 has string rows and gives 2,
    // 10 mixed rows and gives 0, 4 integer rows and gives 1.
    EXPECT_EQ(VRQ_GetSingleArrayType(6), 2);
    EXPECT_EQ(VRQ_GetSingleArrayType(10), 0);
    EXPECT_EQ(VRQ_GetSingleArrayType(4), 1);
    EXPECT_TRUE(VRQ_isSingleArray(2));
    // One past the highest two-dimensional code, which is 11.
    EXPECT_FALSE(VRQ_isDoubleArray(12));
}

TEST_F(TableShapesTest, ArrayIndexSelectsKeyKinds) {
    Build({"b=", "5=", "a=", "-1="});
    // The selector 0 takes all keys, 1 the integers, 2 the strings, and 3 matches none. Integers
    // are sorted and precede the strings, so -1 comes before 5 despite being added later, while b
    // stays ahead of a.
    const std::pair<uint8_t, const char*> cases[] = {{0, "-1 5 b a"}, {1, "-1 5"}, {2, "b a"}, {3, ""}};
    for (const auto& [which, expected] : cases) {
        TObject* keys;
        int32_t n;
        VRQ_GetArrayIndex(&L, &v_, &keys, &n, which);
        EXPECT_EQ(Keys(keys, n), expected) << int(which);
        VRQ_Free(keys);
    }
}

}  // namespace
