// A private state with the native classes registered, a sandbox that maps
// the alias "data" (read and write) and "ro" (read only) onto a fresh
// directory and records the access each call asked for, and helpers that
// make instances by class name and call their members as a host does.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "library/native_class.h"
#include "runtime/alloc.h"
#include "runtime/lany.h"
#include "runtime/lvalue_access.h"
#include "services/file_sandbox.h"
#include "tests/runtime/value_state_fixture.h"
#include "tests/text/temp_dir.h"

namespace native_test {

inline std::string g_dir;
inline std::vector<int> g_modes;  // 0 read, 1 write, per sandbox call

inline int FakeSandbox(char** real, void*, int mode, VRQ_State*, const char* alias, const char* name, i64) {
    g_modes.push_back(mode);
    const std::string a = alias ? alias : "";
    if (a != "data" && !(a == "ro" && mode == 0)) return 0;
    *real = VRQ_Strdup((g_dir + (name ? name : "")).c_str());
    return 1;
}

// The same over UTF-16 names (the directory is ASCII).
inline int FakeSandboxW(char16_t** real, void*, int mode, VRQ_State*, const char16_t* alias, const char16_t* name,
                        i64) {
    g_modes.push_back(mode);
    const std::u16string a = alias ? alias : u"";
    if (a != u"data" && !(a == u"ro" && mode == 0)) return 0;
    const std::u16string path = std::u16string(g_dir.begin(), g_dir.end()) + (name ? name : u"");
    *real = VRQ_WStrdupEx(path.data(), path.size());
    return 1;
}

}  // namespace native_test

class NativeClassTest : public ValueCellsTest {
protected:
    void SetUp() override {
        ValueCellsTest::SetUp();
        VRQ_InitVRQNativeClass();
        native_test::g_dir = dir.Dir();
        native_test::g_modes.clear();
        previous = SetFileSandBoxHook(&native_test::FakeSandbox);
        previousW = SetFileSandBoxWHook(&native_test::FakeSandboxW);
    }

    void TearDown() override {
        SetFileSandBoxHook(previous);
        SetFileSandBoxWHook(previousW);
        ValueCellsTest::TearDown();
    }

    // An instance of the class, or null when the class refuses the
    // arguments (the arguments are copied into one contiguous array, as the
    // interpreter passes them).
    TObject* New(const char* cls, std::vector<TObject*> args = {}) {
        std::vector<TObject> row(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            row[i].tag = args[i]->tag;
            row[i].value = args[i]->value;
            row[i].aux = args[i]->aux;
            row[i].own = OWN_BORROWED;
        }
        TAny* a = VRQ_NewAny(&L, cls, row.data(), static_cast<int>(row.size()));
        if (!a) return nullptr;
        TObject* c = Cell();
        VRQ_SetTypeAny(&L, c, a);
        return c;
    }

    // Calls a member through the class's descriptor.
    int Call(TObject* self, const char* name, std::vector<TObject*> args, TObject* result, int isSet = 0) {
        TAny* a = VRQ_GetAny(self);
        return a->man->method(&L, self, name, args.data(), static_cast<int>(args.size()), result, isSet);
    }
    // The value a member answers, in a fresh cell (nil when refused).
    TObject* Get(TObject* self, const char* name, std::vector<TObject*> args = {}) {
        TObject* r = Cell();
        EXPECT_EQ(Call(self, name, std::move(args), r), 1) << name;
        return r;
    }
    int Set(TObject* self, const char* name, TObject* value, std::vector<TObject*> args = {}) {
        return Call(self, name, std::move(args), value, 1);
    }

    TempDir dir;
    FileSandBoxFn previous = nullptr;
    FileSandBoxWFn previousW = nullptr;
};
