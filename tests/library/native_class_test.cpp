// The native classes as a host reaches them: registration, creation by
// class name with the factories' argument checks, the sandbox access a file
// stream asks for, the stream and string-list type tests (with the host's
// answer), the store's release and a string list in the value stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "library/native_class.h"
#include "textio/stream_classes.h"
#include "services/module_paths.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"
#include "tests/library/native_class_fixture.h"
#include "text/library_seam.h"
#include "text/stringlist/string_list.h"

namespace {

TEST_F(NativeClassTest, RegistersEachClassOnceWithItsDeclaration) {
    // SetUp has already registered the classes, so this second call must leave the same descriptor
    // in place. A replacement would show up as a different address.
    _TAnyMan* before = VRQ_FindAnyMan("tstringlist");
    VRQ_InitVRQNativeClass();
    EXPECT_EQ(VRQ_FindAnyMan("tstringlist"), before);
    const struct {
        const char* name;
        const char* header;
    } classes[] = {
        {"tmemorystream", "Type TMemoryStream=FackClass\r\n   public\r\n"},
        {"tfilestream", "Type TFileStream=FackClass\r\n"},
        {"thandlestream", "Type THandleStream=FackClass\r\n"},
        {"tinifile", "type TIniFile = FackClass\r\n public\r\n"},
        {"tmeminifile", "type TMemIniFile = FackClass\r\n"},
        {"tstringlist", "type TStringList = FackClass\r\n"},
        {"thashedstringlist", "type TStringList = FackClass\r\n"},
    };
    for (const auto& c : classes) {
        _TAnyMan* man = VRQ_FindAnyMan(c.name);
        ASSERT_NE(man, nullptr) << c.name;
        EXPECT_EQ(man->free, &freeClassStore);
        const auto* info = static_cast<const TClassMethodsInfo*>(man->info);
        // Only the opening of each declaration is compared, up to the length of the expected text,
        // so members listed after it can change without touching this table. Note that
        // thashedstringlist declares itself as TStringList.
        EXPECT_EQ(std::strncmp(info->declaration, c.header, std::strlen(c.header)), 0) << c.name;
        EXPECT_EQ(info->reserved, nullptr);
    }
    EXPECT_EQ(IniFileMan, VRQ_FindAnyMan("tinifile"));
    EXPECT_EQ(MemIniFileMan, VRQ_FindAnyMan("tmeminifile"));
    // The string list descriptor carries an operator handler, while the memory stream has none.
    EXPECT_NE(VRQ_FindAnyMan("tstringlist")->op, nullptr);
    EXPECT_EQ(VRQ_FindAnyMan("tmemorystream")->op, nullptr);
    EXPECT_EQ(VRQ_FindAnyMan("TStringList"), nullptr) << "names are looked up exactly, in lower case";
}

// Each row is tried as one creation. The refusals cover a wrong argument count, a wrong type at
// each position, a missing file, an unknown alias, and an alias that denies the access needed.
TEST_F(NativeClassTest, FactoriesCheckTheirArguments) {
    dir.Write("f.bin", "abc");
    const struct {
        const char* cls;
        std::vector<TObject*> args;
        bool made;
    } cases[] = {
        {"tmemorystream", {}, true},
        {"tmemorystream", {Int(1)}, false},
        {"tmeminifile", {}, true},
        {"tmeminifile", {Str("x")}, false},
        {"tstringlist", {}, true},
        {"thashedstringlist", {}, true},
        {"tstringlist", {Int(0)}, false},
        {"tfilestream", {Str("data"), Str("f.bin"), Int(0)}, true},
        {"tfilestream", {Str("data"), Str("f.bin"), Int(0), Int(0644)}, true},
        {"tfilestream", {Str("data"), Str("f.bin")}, false},
        {"tfilestream", {Str("data"), Str("f.bin"), Int(0), Int(0), Int(0)}, false},
        {"tfilestream", {Str("data"), Str("f.bin"), Str("0")}, false},
        {"tfilestream", {Str("data"), Str("f.bin"), Int(0), Str("0")}, false},
        {"tfilestream", {Str("data"), Str("missing.bin"), Int(0)}, false},
        {"tfilestream", {Str("elsewhere"), Str("f.bin"), Int(0)}, false},
        {"tfilestream", {Int(1), Str("f.bin"), Int(0)}, false},
        {"thandlestream", {Int(0)}, true},
        {"thandlestream", {Str("0")}, false},
        {"thandlestream", {}, false},
        {"tinifile", {Str("data"), Str("a.ini")}, true},
        {"tinifile", {Str("ro"), Str("a.ini")}, false},
        {"tinifile", {Str("data")}, false},
        {"nosuchclass", {}, false},
    };
    // The failure message gives the argument count as well as the class, since a class appears in
    // several rows.
    for (const auto& c : cases) EXPECT_EQ(New(c.cls, c.args) != nullptr, c.made) << c.cls << " " << c.args.size();
}

TEST_F(NativeClassTest, FileStreamAsksForWriteAccessWhenTheModeWritesOrCreates) {
    dir.Write("f.bin", "abc");
    // Adding 0x20 does not change the access: 0x20 asks for reading as 0 does, and 0x22 for
    // writing as 2 does. The 0xFF00 modes create the file, so they ask for writing too.
    const struct {
        int mode;
        int access;
    } cases[] = {{0, 0}, {0x20, 0}, {1, 1}, {2, 1}, {0x22, 1}, {0xFF00, 1}, {0xFF10, 1}};
    for (const auto& c : cases) {
        // Clearing before each creation lets the size check prove that one creation asks the
        // sandbox exactly once.
        native_test::g_modes.clear();
        EXPECT_NE(New("tfilestream", {Str("data"), Str("f.bin"), Int(c.mode)}), nullptr) << c.mode;
        ASSERT_EQ(native_test::g_modes.size(), 1u);
        EXPECT_EQ(native_test::g_modes[0], c.access) << c.mode;
    }
    // A read-only alias admits reading but not creating.
    EXPECT_NE(New("tfilestream", {Str("ro"), Str("f.bin"), Int(0)}), nullptr);
    // The fixture's sandbox admits "ro" only when mode is 0. Creation asks with 1 and gets no
    // path, and the next check confirms that no file was left behind.
    EXPECT_EQ(New("tfilestream", {Str("ro"), Str("new.bin"), Int(0xFF00)}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.bin")));
}

TEST_F(NativeClassTest, CreatedFileIsUsableWithoutRightsGiven) {
    // The optional fourth argument, the file rights, is omitted, so the checks on st_mode below
    // see the default and require that the owner can read and write.
    TObject* s = New("tfilestream", {Str("data"), Str("made.bin"), Int(0xFF00)});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VRQ_AsInt(Get(s, "Write", {Str("xyz"), Int(3)})), 3);
    // The stream is released before the file is examined, so its contents are read with the writer
    // gone.
    VRQ_FreeObjectContent(&L, s);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("made.bin").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(TempDir::Read(dir.File("made.bin")), "xyz");
}

int64_t UserCallback(VRQ_State*, int code, void*, void*) {
    // The array is static because the host interface returns its address as an integer, which must
    // stay valid after the callback returns.
    static const char user[] = "someone";
    return code == VRQ_CB_USER_ID ? reinterpret_cast<int64_t>(user) : 0;
}

TEST_F(NativeClassTest, HandleStreamNeedsSystemRightsAndLeavesTheDescriptorOpen) {
    int fds[2];
    // A pipe gives a real descriptor whose output can be read back without a file, so the write
    // through the stream object is checked at the other end.
    ASSERT_EQ(::pipe(fds), 0);
    TObject* s = New("thandlestream", {Int(fds[1])});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VRQ_AsInt(Get(s, "Write", {Str("hi"), Int(2)})), 2);
    VRQ_FreeObjectContent(&L, s);
    // fcntl with F_GETFD answers -1 on a closed descriptor, so any other answer shows that
    // releasing the object did not close what the caller passed in.
    EXPECT_NE(::fcntl(fds[1], F_GETFD), -1) << "the descriptor stays open";
    char buf[2];
    EXPECT_EQ(::read(fds[0], buf, 2), 2);
    ::close(fds[0]);
    ::close(fds[1]);

    // A state of a host whose user holds no system rights.
    int hostContext = 0;
    // The same arguments are accepted without a host in the factory test, so the refusal here is
    // due to the user. Both fields are cleared again because hostContext is a local and the state
    // outlives this function.
    L.host = &hostContext;
    L.callback = &UserCallback;
    EXPECT_EQ(New("thandlestream", {Int(0)}), nullptr);
    L.host = nullptr;
    L.callback = nullptr;
}

// The host answers its own memory stream for one of the stream class names.
TAny* g_hostStream = nullptr;
std::vector<std::string> g_asked;

// Records each class name it is asked for and gives an object for the second stream name only. The
// recorded list then shows both the order of the questions and where they stop.
int64_t FindAnyCallback(VRQ_State*, int code, void* p, void*) {
    if (code != VRQ_CB_FIND_ANY) return 0;
    g_asked.emplace_back(static_cast<const char*>(p));
    return g_asked.back() == "TFileStream" ? reinterpret_cast<int64_t>(g_hostStream) : 0;
}

TEST_F(NativeClassTest, TypeTestsRecogniseInstancesAndAskTheHost) {
    TObject* mem = New("tmemorystream");
    TObject* list = New("tstringlist");
    TObject* hashed = New("thashedstringlist");
    TAbsStream* stream = nullptr;
    TStringList* strings = nullptr;
    // Each positive test fills the out-parameter, and the dynamic_cast confirms that it holds the
    // memory stream object itself.
    EXPECT_TRUE(VRQ_isStream(&L, mem, &stream));
    EXPECT_NE(dynamic_cast<TMemoryStream*>(stream), nullptr);
    EXPECT_TRUE(VRQ_isTStringList(&L, list, &strings));
    EXPECT_TRUE(VRQ_isTStringList(&L, hashed, &strings));
    // Reset to null so that a pointer written by one of the refused tests would be noticed.
    stream = nullptr;
    EXPECT_FALSE(VRQ_isStream(&L, list, &stream));
    EXPECT_FALSE(VRQ_isStream(&L, Int(1), &stream));
    EXPECT_FALSE(VRQ_isTStringList(&L, mem, &strings));
    EXPECT_EQ(stream, nullptr) << "a refusal leaves the out-parameter alone";

    // The text functions see the same answers through their seam.
    EXPECT_TRUE(LibraryIsStream(&L, mem, &stream));
    EXPECT_FALSE(LibraryIsStream(&L, list, &stream));

    TObject* host = New("tmemorystream");
    g_hostStream = VRQ_GetAny(host);
    L.callback = &FindAnyCallback;
    g_asked.clear();
    stream = nullptr;
    // The list is no stream, so the host is asked. TMemoryStream gets 0, TFileStream gets
    // g_hostStream, and the search ends there with the object inside that instance's store.
    EXPECT_TRUE(VRQ_isStream(&L, list, &stream));
    EXPECT_EQ(stream, static_cast<TSafeClassStore*>(g_hostStream->data)->Object);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"TMemoryStream", "TFileStream"}));
    g_asked.clear();
    // The callback answers 0 for both string list names, so both are asked and the test is
    // refused.
    EXPECT_FALSE(VRQ_isTStringList(&L, mem, &strings));
    EXPECT_EQ(g_asked, (std::vector<std::string>{"TStringList", "THashedStringList"}));
    L.callback = nullptr;
}

// The object handed to the store is a plain int counter, so a release can be counted without a
// real class behind it.
void CountFree(VRQ_State*, void* object) { ++*static_cast<int*>(object); }

TEST_F(NativeClassTest, StoreReleasesOnlyWhatItOwnsAndDropsItsOwner) {
    TObject* ownerCell = New("tstringlist");
    TAny* owner = VRQ_GetAny(ownerCell);
    int freed = 0;
    // The first argument says whether the store owns its object. Taking an owner raises its use
    // count from 1 to 2, and Free brings it back to 1 without calling CountFree on the borrowed
    // counter.
    auto* borrowed = new TSafeClassStore(false, &freed, &CountFree, owner, "tstringlist");
    EXPECT_EQ(owner->uses, 2);
    borrowed->Free(&L);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(owner->uses, 1);
    auto* owned = new TSafeClassStore(true, &freed, &CountFree, nullptr, "tstringlist");
    // Releasing through the descriptor's function gives the owned object back once. A null store
    // is accepted and does nothing, so the counter stays at 1.
    freeClassStore(&L, owned, VT_ANY);
    EXPECT_EQ(freed, 1);
    freeClassStore(&L, nullptr, VT_ANY);
}

TEST_F(NativeClassTest, StringListInTheValueStreamReadsBackAsItsTypeText) {
    TObject* list = New("tstringlist");
    TObject* r = Cell();
    ASSERT_EQ(Call(list, "Add", {Str("a")}, r), 1);
    TStream* s = VRQ_ObjToStrm(&L, list, 0, 0);
    ASSERT_NE(s, nullptr);
    TObject* back = Cell();
    ASSERT_EQ(VRQ_MemToObjS(&L, back, s->data, s->size), 1);
    // The entry "a" does not travel: the stream holds a type text in place of the list, and
    // reading it gives a string rather than an instance.
    EXPECT_EQ(TextOf(back), "<type:tstringlist>");
    VRQ_DelStrm(s);
}

}  // namespace

namespace {

// Holds the characters that ConfigHome returns a pointer to, so it must outlive each call that
// uses the hook.
std::string g_configHome;
const char* ConfigHome(int) { return g_configHome.c_str(); }

TEST(NativeClassStartUp, ReadsTheCgiModeOnce) {
    TempDir home;
    home.Write("VRSessionMan.INI", "[System Section]\r\nCGIMode=1\r\n");
    g_configHome = home.Dir();
    ModulePathHooks hooks;
    hooks.userConfigHome = &ConfigHome;
    const ModulePathHooks previous = SetModulePathHooks(hooks);
    // This needs a process in which the mode has not yet been read as on, since the value is kept
    // for the whole process. The hook is installed first so that the read finds the file written
    // above.
    EXPECT_FALSE(NativeClassCgiMode());
    VRQ_NativeClass();
    EXPECT_TRUE(NativeClassCgiMode());
    // The file now says 0, so a second read would turn the mode off. The mode staying on shows
    // that the later start-up call does not read it again.
    home.Write("VRSessionMan.INI", "[System Section]\r\nCGIMode=0\r\n");
    VRQ_NativeClass();
    EXPECT_TRUE(NativeClassCgiMode()) << "read once per process";
    SetModulePathHooks(previous);
}

}  // namespace
