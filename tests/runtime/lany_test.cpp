/*
 * Exercises the registry of native type managers and the reference-counted objects built through
 * it. The fixture registers one manager, "tint", whose create, free and operator callbacks work on
 * a heap int and record frees in a shared counter. Tests build objects by type name, pass them
 * through value cells, and check when the free operation runs and what the state's byte counter
 * shows. Weak cells reach an object through a shared record, and for functions a host callback
 * supplies the object to track. Callbacks installed on the state find their data in file-level
 * variables.
 */
#include "runtime/lany.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value_state_fixture.h"

namespace {

// A native type whose data is a heap int; counts creations and frees.
struct Counters {
    int created = 0;
    int freed = 0;
    // Stays -1 until a free runs, so a tag passed to free_int can be told from no call.
    int lastFreeTag = -1;
};
Counters gCounters;

void* create_int(VRQ_State*, TObject* args, int argc) {
    // A null result makes VRQ_NewAny give no object, and the creation counter is left alone:
    // NewInt(-1) takes this path.
    if (argc > 0 && args[0].tag == VT_INT && args[0].value.i < 0) return nullptr;  // refused
    ++gCounters.created;
    return new int(argc > 0 ? args[0].value.i : 0);
}

void free_int(VRQ_State*, void* data, int tag) {
    ++gCounters.freed;
    // The tag is whatever the releasing call handed on: 7 when a test gives 7 to VRQ_FreeAny, 16
    // when a value cell is released.
    gCounters.lastFreeTag = tag;
    delete static_cast<int*>(data);
}

int op_int(VRQ_State*, int code, TObject*, TObject*, TObject* r) {
    // 0 means the operation is not handled and leaves r unwritten; 1 means r holds the result.
    if (code != VRQ_ANYOP_SERIALISE) return 0;
    SetInt(r, 1);
    return 1;
}

// Every test starts with an empty registry and leaves none behind.
class AnyTest : public ValueStateTest {
protected:
    void SetUp() override {
        ValueStateTest::SetUp();
        // Clears managers left from earlier before "tint" is registered. Registration needs no
        // VRQ_AnyManInit call after a clean-up.
        VRQ_AnyManCleanup();
        gCounters = {};
        man = VRQ_NewAnyMan("tint", create_int, free_int, nullptr, op_int, nullptr);
        // From here the registry owns the manager and clean-up frees it, so tests must not free
        // man while it is registered.
        VRQ_RegisterAnyMan("tint", man);
    }
    void TearDown() override {
        VRQ_AnyManCleanup();
        ValueStateTest::TearDown();
    }

    TAny* NewInt(int v) {
        TObject arg;
        SetInt(&arg, v);
        return VRQ_NewAny(&L, "tint", &arg, 1);
    }

    // Borrowed from the registry; a test that replaces "tint" must point this at the new manager.
    _TAnyMan* man = nullptr;
};

TEST_F(AnyTest, ManagerFieldsAndArgumentOrder) {
    int info = 0;
    // Never registered, so the test still owns it and frees it itself at the end.
    _TAnyMan* m = VRQ_NewAnyMan("x", create_int, free_int, nullptr, op_int, &info);
    EXPECT_EQ(m->op, op_int);
    EXPECT_EQ(m->method, nullptr);
    const char* name = nullptr;
    VRQ_AnyOperator op = nullptr;
    void* gotInfo = nullptr;
    VRQ_AnyFree fr = nullptr;
    // Output pointers passed as null are skipped, so a caller can ask for just the fields it
    // needs.
    VRQ_GetAnyMan(m, &name, nullptr, &fr, nullptr, &op, &gotInfo);
    EXPECT_STREQ(name, "x");
    EXPECT_EQ(op, op_int);
    EXPECT_EQ(fr, free_int);
    EXPECT_EQ(gotInfo, &info);
    VRQ_GetAnyMan(nullptr, &name, nullptr, nullptr, nullptr, &op, nullptr);  // leaves them
    EXPECT_STREQ(name, "x");
    VRQ_FreeAnyMan(m);
}

TEST_F(AnyTest, RegistryLookupReplacementAndCleanup) {
    EXPECT_EQ(VRQ_FindAnyMan("tint"), man);
    EXPECT_EQ(VRQ_FindAnyMan("TINT"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(VRQ_FindAnyMan("none"), nullptr);
    EXPECT_EQ(VRQ_FindAnyMan(nullptr), nullptr);

    _TAnyMan* second = VRQ_NewAnyMan("tint", nullptr, nullptr, nullptr, nullptr, nullptr);
    // Registering a taken name swaps the entry but does not free the old manager, which goes back
    // to the caller.
    VRQ_RegisterAnyMan("tint", second);
    EXPECT_EQ(VRQ_FindAnyMan("tint"), second);
    VRQ_FreeAnyMan(man);  // no longer registered: its owner frees it
    man = second;

    // The same manager under two names is freed once at clean-up.
    VRQ_RegisterAnyMan("alias", second);
    _TAnyMan** list = nullptr;
    // The list has one entry per name, not per manager: "tint" and "alias" give the same pointer
    // twice. The caller frees the array, not the managers in it.
    EXPECT_EQ(VRQ_AnyManFetchAll(&list), 2u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], second);
    EXPECT_EQ(list[1], second);
    VRQ_Free(list);

    VRQ_AnyManCleanup();
    EXPECT_EQ(VRQ_FindAnyMan("tint"), nullptr);
    // A non-null junk value, so the null check below proves that the call wrote the output even
    // with nothing to hand out.
    list = reinterpret_cast<_TAnyMan**>(&list);
    EXPECT_EQ(VRQ_AnyManFetchAll(&list), 0u) << "freed managers must not be handed out";
    EXPECT_EQ(list, nullptr);
}

// The set of managers is fixed at the first fetch. "late" is registered afterwards and the second
// fetch still gives one entry, in a fresh array that survives freeing the first.
TEST_F(AnyTest, FetchListIsTakenOnce) {
    _TAnyMan** list = nullptr;
    EXPECT_EQ(VRQ_AnyManFetchAll(&list), 1u);
    VRQ_Free(list);
    _TAnyMan* late = VRQ_NewAnyMan("late", nullptr, nullptr, nullptr, nullptr, nullptr);
    VRQ_RegisterAnyMan("late", late);
    EXPECT_EQ(VRQ_AnyManFetchAll(&list), 1u);
    EXPECT_EQ(list[0], man);
    VRQ_Free(list);
}

TEST_F(AnyTest, FetchWithoutRegistryGivesNothing) {
    VRQ_AnyManCleanup();
    _TAnyMan** list = reinterpret_cast<_TAnyMan**>(&list);
    EXPECT_EQ(VRQ_AnyManFetchAll(&list), 0u);
    EXPECT_EQ(list, nullptr);
    VRQ_AnyManInit();  // an empty registry fetches nothing either
    EXPECT_EQ(VRQ_AnyManFetchAll(&list), 0u);
}

TEST_F(AnyTest, NewAnyFromTypeName) {
    const int64_t before = L.memBytes;
    TAny* a = NewInt(5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->uses, 1);
    EXPECT_EQ(a->man, man);
    EXPECT_EQ(*static_cast<int*>(VRQ_GetDataFromAny(a)), 5);
    EXPECT_EQ(a->weak, nullptr);
    // Just the object record is charged to the state. The int comes from plain new in create_int,
    // which does not touch the counter.
    EXPECT_EQ(L.memBytes - before, 40);

    EXPECT_EQ(VRQ_NewAny(&L, "unknown", nullptr, 0), nullptr);
    EXPECT_EQ(NewInt(-1), nullptr) << "a refused create gives no object";
    // Ready-made data does not get round the lookup: the type name must still be registered.
    EXPECT_EQ(VRQ_NewAnyWithData(&L, "unknown", nullptr), nullptr);

    // Without a create operation the data is null.
    _TAnyMan* bare = VRQ_NewAnyMan("bare", nullptr, nullptr, nullptr, nullptr, nullptr);
    VRQ_RegisterAnyMan("bare", bare);
    TAny* b = VRQ_NewAnyEx(&L, "bare", nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(VRQ_FreeAny(&L, b, 16), nullptr);

    EXPECT_EQ(VRQ_FreeAny(&L, a, 16), nullptr);
    // Two objects have gone but one free was counted, since "bare" has no free operation to call.
    EXPECT_EQ(gCounters.freed, 1);
    // The refused and unknown creations above must not leave bytes charged either.
    EXPECT_EQ(L.memBytes, before);
}

// VRQ_FreeAny returns the object while it lives on and null once it is gone, so callers can store
// the result back in their pointer.
TEST_F(AnyTest, FreeAnyCountsDownAndLeavesNonPositiveCountsAlone) {
    TAny* a = NewInt(1);
    VRQ_AnyAddRef(a);
    VRQ_AnyAddRef(nullptr);
    EXPECT_EQ(a->uses, 2);
    EXPECT_EQ(VRQ_FreeAny(&L, a, 16), a);
    EXPECT_EQ(gCounters.freed, 0);

    a->uses = 0;  // an object not counted by its holders
    VRQ_AnyAddRef(a);
    EXPECT_EQ(a->uses, 0) << "only positive counts rise";
    EXPECT_EQ(VRQ_FreeAny(&L, a, 16), a);
    EXPECT_EQ(a->uses, 0);
    EXPECT_EQ(gCounters.freed, 0);

    // Set back to a counted state by hand, as a count of 0 would keep the object from ever being
    // freed.
    a->uses = 1;
    EXPECT_EQ(VRQ_FreeAny(&L, a, 7), nullptr);
    EXPECT_EQ(gCounters.freed, 1);
    EXPECT_EQ(gCounters.lastFreeTag, 7);
    EXPECT_EQ(VRQ_FreeAny(&L, nullptr, 16), nullptr);
}

TEST_F(AnyTest, CellsShareTheObjectWithinAState) {
    TObject a, b;
    // The cell takes over the reference from creation without adding one: the count is 1 here and
    // 2 after the copy below.
    VRQ_SetTypeAny(&L, &a, NewInt(9));
    EXPECT_TRUE(VRQ_AnyCheck(&a));
    EXPECT_FALSE(VRQ_AnyCheck(nullptr));
    TAny* obj = VRQ_GetAny(&a);
    VRQ_DupObject(&L, &b, &a, true);
    EXPECT_EQ(VRQ_GetAny(&b), obj);
    EXPECT_EQ(obj->uses, 2);
    VRQ_FreeObjectContent(&L, &a);
    EXPECT_EQ(gCounters.freed, 0);
    VRQ_FreeObjectContent(&L, &b);
    EXPECT_EQ(gCounters.freed, 1);
    EXPECT_EQ(gCounters.lastFreeTag, 16);
    // A null cell is accepted and ignored.
    VRQ_SetTypeAny(&L, nullptr, nullptr);
}

std::string gLastError;

int64_t record_error(VRQ_State*, int code, void* p, void*) {
    // For an error the callback's pointer argument is the message text; it is copied because the
    // test reads it after the call has returned.
    if (code == VRQ_CB_ERROR) gLastError = static_cast<char*>(p);
    return 0;
}

TEST_F(AnyTest, CopyToAnotherStateIsRefused) {
    VRQ_State M{};
    VRQ_SInit(&M);
    L.callback = record_error;  // the error is reported on the source state
    gLastError.clear();
    TObject a, b;
    VRQ_SetTypeAny(&L, &a, NewInt(2));
    SetInt(&b, 3);
    // Destination state and cell come before their source counterparts. The refused copy still
    // drops what b held, so its 3 becomes nil, and the source count stays at 1.
    VRQ_DupObjectEx(&M, &L, &b, &a, true);
    EXPECT_EQ(b.tag, VT_NIL);
    EXPECT_EQ(gLastError, "Cross duplicate type:16 can not support");
    EXPECT_EQ(VRQ_GetAny(&a)->uses, 1);
    VRQ_FreeObjectContent(&L, &a);
    L.callback = nullptr;
    VRQ_SFreeAll(&M);
    EXPECT_EQ(M.memBytes, 0);
}

TEST_F(AnyTest, WeakCellFollowsTheObjectUntilItDies) {
    TObject strong, weak, back;
    VRQ_SetTypeAny(&L, &strong, NewInt(4));
    TAny* obj = VRQ_GetAny(&strong);
    const int64_t before = L.memBytes;
    ASSERT_TRUE(VRQ_MakeWeakObject(&L, &strong, &weak));
    EXPECT_EQ(weak.tag, VT_WEAKANY);
    // A weak cell keeps its shared record in aux.p. The record counts weak cells and points to the
    // object, which points back to it.
    auto* rec = static_cast<TWeakRecord*>(weak.aux.p);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(obj->weak, rec);
    EXPECT_EQ(rec->uses, 1);
    EXPECT_EQ(rec->kind, 16);
    EXPECT_EQ(rec->target, obj);
    EXPECT_EQ(L.memBytes - before, 32);
    EXPECT_EQ(obj->uses, 1) << "a weak cell does not keep the object alive";
    EXPECT_EQ(VRQ_GetAny(&weak), obj);

    // A second weak cell shares the record.
    TObject weak2;
    ASSERT_TRUE(VRQ_MakeWeakObject(&L, &strong, &weak2));
    // The unary plus passes a copy of the value: cells are packed, and the check macros cannot
    // bind a reference to a packed field.
    EXPECT_EQ(+weak2.aux.p, rec);
    EXPECT_EQ(rec->uses, 2);

    // Reading back makes a strong cell with a reference of its own, so the count goes from 1 to 2
    // and back must be released too.
    ASSERT_TRUE(VRQ_GetFromWeakObject(&L, &weak, &back));
    EXPECT_EQ(back.tag, VT_ANY);
    EXPECT_EQ(VRQ_GetAny(&back), obj);
    EXPECT_EQ(obj->uses, 2);

    VRQ_FreeObjectContent(&L, &back);
    VRQ_FreeObjectContent(&L, &strong);
    EXPECT_EQ(gCounters.freed, 1);
    // The record outlives the object because two weak cells still hold it; clearing its target is
    // how they learn of the death.
    EXPECT_EQ(rec->target, nullptr);
    EXPECT_EQ(VRQ_GetAny(&weak), nullptr);
    SetInt(&back, 8);
    EXPECT_FALSE(VRQ_GetFromWeakObject(&L, &weak, &back));
    EXPECT_EQ(back.tag, VT_INT) << "a dead target leaves dst unchanged";

    VRQ_FreeObjectContent(&L, &weak2);
    EXPECT_EQ(rec->uses, 1);
    VRQ_FreeObjectContent(&L, &weak);
}

TEST_F(AnyTest, WeakRecordDiesBeforeTheObject) {
    TObject strong, weak, copy;
    VRQ_SetTypeAny(&L, &strong, NewInt(4));
    TAny* obj = VRQ_GetAny(&strong);
    ASSERT_TRUE(VRQ_MakeWeakObject(&L, &strong, &weak));
    // A copy of a weak cell, weak again, shares the record.
    ASSERT_TRUE(VRQ_MakeWeakObject(&L, &weak, &copy));
    EXPECT_EQ(copy.tag, VT_WEAKANY);
    // copy already holds a share of the record, and the duplicate replaces it: one share is
    // dropped and one added, so the count stays at 2.
    VRQ_DupObject(&L, &copy, &weak, true);
    EXPECT_EQ(static_cast<TWeakRecord*>(weak.aux.p)->uses, 2);
    VRQ_FreeObjectContent(&L, &copy);
    VRQ_FreeObjectContent(&L, &weak);
    // The last weak cell must clear the object's back pointer, or releasing the object would reach
    // a record that is gone.
    EXPECT_EQ(obj->weak, nullptr);
    VRQ_FreeWeakPtr(&L, nullptr);
    VRQ_FreeObjectContent(&L, &strong);
    EXPECT_EQ(gCounters.freed, 1);
}

// Of the plain values tried, nil and int 0 have a weak form while int 1, double 0 and int64 0 are
// refused. Reading back applies the same rule, and a refusal leaves the destination's 77 in place.
TEST_F(AnyTest, WeakFormsOfPlainValues) {
    struct Case {
        uint8_t tag;
        int32_t value;
        bool ok;
    };
    for (Case c : {Case{VT_INT, 0, true}, Case{VT_INT, 1, false}, Case{VT_NIL, 0, true}, Case{VT_DOUBLE, 0, false},
                   Case{VT_INT64, 0, false}}) {
        TObject src, dst, back;
        src.tag = c.tag;
        src.value.i64 = c.value;
        SetInt(&dst, 77);
        EXPECT_EQ(VRQ_MakeWeakObject(&L, &src, &dst), c.ok) << int(c.tag);
        if (c.ok) {
            EXPECT_EQ(dst.tag, c.tag);
        } else {
            EXPECT_EQ(+dst.value.i, 77);
        }
        SetInt(&back, 77);
        EXPECT_EQ(VRQ_GetFromWeakObject(&L, &src, &back), c.ok);
        if (c.ok) {
            EXPECT_EQ(back.tag, c.tag);
        }
    }
}

// Host function objects: the host names a tracking object for a releaser
// record (code 49) and counts uses of host objects (codes 26, 27).
struct Host {
    TAny tracker{};  // laid out as TAny; its data word is the releaser record
    // One use and no release operation, so a cell that owns this record must not be released
    // normally.
    TReleaser releaser{1, nullptr};
    int adds = 0;
    int releases = 0;
    bool weakable = true;
};
Host* gHost = nullptr;

int64_t host_callback(VRQ_State*, int code, void* p, void*) {
    switch (code) {
    case VRQ_CB_WEAK_TARGET:
        // The answer is an object address passed as an integer, and 0 means that the host cannot
        // track this function.
        return gHost->weakable && p == &gHost->releaser ? reinterpret_cast<intptr_t>(&gHost->tracker) : 0;
    case VRQ_CB_ADDREF: ++gHost->adds; return 0;
    case VRQ_CB_RELEASE: ++gHost->releases; return 0;
    default: return 0;
    }
}

TEST_F(AnyTest, WeakFunctionReadsBackWhileItsTrackerLives) {
    Host host;
    gHost = &host;
    host.tracker.uses = 1;
    host.tracker.data = &host.releaser;
    L.callback = host_callback;
    int hostObject = 0;

    for (uint8_t tag : {uint8_t(VT_FUNCTION), uint8_t(VT_SELF)}) {
        TObject fn, weak, back;
        fn.tag = tag;
        fn.value.p = &hostObject;
        fn.aux.p = &host.releaser;
        // Everything the cell points to lives on the stack, so the cell must not own it.
        fn.own = OWN_BORROWED;
        ASSERT_TRUE(VRQ_MakeWeakObject(&L, &fn, &weak));
        EXPECT_EQ(weak.tag, tag == VT_FUNCTION ? VT_WEAKFUNCTION : VT_WEAKSELF);
        EXPECT_EQ(+weak.value.p, &hostObject);
        auto* rec = static_cast<TWeakRecord*>(weak.aux.p);
        EXPECT_EQ(rec->target, &host.tracker);
        // The weak cell itself holds a use of the host object, though not of the releaser.
        EXPECT_EQ(host.adds, 1);

        ASSERT_TRUE(VRQ_GetFromWeakObject(&L, &weak, &back));
        EXPECT_EQ(back.tag, tag);
        EXPECT_EQ(+back.value.p, &hostObject);
        EXPECT_EQ(+back.aux.p, &host.releaser);
        EXPECT_EQ(host.releaser.uses, 2);
        EXPECT_EQ(host.adds, 2);
        back.own = OWN_BORROWED;  // the releaser has no release operation
        VRQ_FreeObjectContent(&L, &back);
        // Releasing a borrowed cell took nothing off, so the use added by the read-back is undone
        // by hand.
        host.releaser.uses = 1;

        // The tracked function goes away: the weak cell reads back as false.
        rec->target = nullptr;
        // Both links are cut, as a real death would do. A link left here would tie the tracker to
        // the old record in the second pass.
        host.tracker.weak = nullptr;
        EXPECT_FALSE(VRQ_GetFromWeakObject(&L, &weak, &back));
        VRQ_FreeObjectContent(&L, &weak);
        // Just the weak cell gives its use back; the read-back cell was borrowed by then, which is
        // why adds is 2 and releases 1.
        EXPECT_EQ(host.releases, 1);
        host.adds = host.releases = 0;
    }

    // A function the host cannot track, and a state without a callback.
    TObject fn, weak;
    fn.tag = VT_FUNCTION;
    fn.value.p = &hostObject;
    fn.aux.p = &host.releaser;
    fn.own = OWN_BORROWED;
    host.weakable = false;
    EXPECT_FALSE(VRQ_MakeWeakObject(&L, &fn, &weak));
    // Trackable again, so the next refusal can come only from the missing callback.
    host.weakable = true;
    L.callback = nullptr;
    EXPECT_FALSE(VRQ_MakeWeakObject(&L, &fn, &weak));
    EXPECT_EQ(weak.tag, VT_NIL);
    gHost = nullptr;
}

TEST_F(AnyTest, OperatorSerialisesThroughTheRegisteredManager) {
    TObject self, out;
    VRQ_SetTypeAny(&L, &self, NewInt(3));
    _TAnyMan* m = VRQ_FindAnyMan("tint");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->op, nullptr);
    EXPECT_EQ(m->op(&L, VRQ_ANYOP_SERIALISE, &self, nullptr, &out), 1);
    EXPECT_EQ(+out.value.i, 1);
    // An unhandled code returns 0, and self keeps its object for the release below.
    EXPECT_EQ(m->op(&L, VRQ_ANYOP_REBUILD, &out, nullptr, &self), 0);
    VRQ_FreeObjectContent(&L, &self);
}

TEST_F(AnyTest, FindByNameAsksTheHost) {
    EXPECT_EQ(VRQ_FindAnyByName(&L, "x", nullptr), nullptr);
    EXPECT_EQ(VRQ_FindAnyByName(nullptr, "x", nullptr), nullptr);
    // The host gets the name and the caller's extra pointer; its integer result comes back as the
    // pointer found.
    L.callback = [](VRQ_State*, int code, void* p, void* q) -> int64_t {
        return code == VRQ_CB_FIND_ANY && std::strcmp(static_cast<char*>(p), "obj") == 0
                   ? reinterpret_cast<intptr_t>(q)
                   : 0;
    };
    int token = 0;
    EXPECT_EQ(VRQ_FindAnyByName(&L, "obj", &token), &token);
    EXPECT_EQ(VRQ_FindAnyByName(&L, "other", &token), nullptr);
    L.callback = nullptr;
}

TEST_F(AnyTest, FreeVRQObjectCallsItsReleaseOperation) {
    // Static because a lambda used as a plain function pointer cannot capture locals.
    static int released = 0;
    TReleaser obj{1, [](VRQ_State*, TReleaser* r) {
                      ++released;
                      // The release operation does the counting down itself. If VRQ_FreeVRQObject
                      // also did so, the count would end at -1 instead of 0.
                      --r->uses;
                  }};
    VRQ_FreeVRQObject(&L, &obj);
    VRQ_FreeVRQObject(&L, nullptr);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(obj.uses, 0);
}

}  // namespace
