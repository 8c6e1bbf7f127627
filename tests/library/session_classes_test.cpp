// The session script classes as a host reaches them: tsessionman made by
// class name, its members called through the descriptor, tsession objects
// answering their own members and passing INI members to the store, the
// release of a session object, and who may reach whose sessions.
#include <filesystem>
#include <fstream>
#include <string>

#include "library/session_classes.h"
#include "library/session_manager.h"
#include "services/file_manager_ini.h"
#include "tests/library/native_class_fixture.h"
#include "tests/library/session_fixture.h"

namespace {

namespace fs = std::filesystem;

// The callback returns this string's buffer as the user id, so a change of user goes through As,
// which also sets the host fields.
std::string g_user;
int64_t SessionUserCallback(VRQ_State*, int code, void*, void*) {
    return code == VRQ_CB_USER_ID ? reinterpret_cast<intptr_t>(g_user.c_str()) : 0;
}

class SessionClassTest : public NativeClassTest {
protected:
    // The base SetUp comes first because it prepares the state, the native classes and the
    // sandbox. The rights file grants system rights to admin, and the second path names a
    // directory that is not created, so it adds no permitted users.
    void SetUp() override {
        NativeClassTest::SetUp();
        VRQ_RegisterSessionClass();
        VRQSessionMan().SetClock(&session_test::Now);
        rights.Write("FileMgr.ini", "[System Rights]\nPermitUsers=admin\n");
        SetFileMgrIniPaths(rights.File("FileMgr.ini"), rights.File("none/FileMgr.ini"));
        man = New("tsessionman");
    }
    void TearDown() override {
        // Clearing the host makes the state hostless again before its objects are released, since
        // L.host points into this fixture and the user may be bob from the last As call.
        L.host = nullptr;
        L.callback = nullptr;
        NativeClassTest::TearDown();  // frees the session objects first
        // The process-wide manager outlives the test: drop what it made.
        VRQ_SetCGIMode(false);
        // A null id names no single session, so what the user has left is dropped. Both user names
        // the tests create sessions for are listed, and a new name must be added here.
        for (const char* user : {"bob", "alice"}) VRQSessionMan().DeleteSession(user, nullptr);
        VRQSessionMan().SetClock(nullptr);
    }

    // Acts as a state of a host whose user is user.
    void As(const char* user) {
        g_user = user;
        L.host = this;
        L.callback = &SessionUserCallback;
    }

    // Constructed before SetUp runs, so the configuration home is already redirected when the
    // session classes are registered.
    session_test::SessionHome home;
    TempDir rights;
    TObject* man = nullptr;
};

TEST_F(SessionClassTest, RegistersBothClassesAndTheManagerIsProcessWide) {
    ASSERT_NE(SessionMan, nullptr);
    EXPECT_EQ(VRQ_FindAnyMan("tsession"), SessionMan);
    EXPECT_EQ(VRQ_FindAnyMan("tsessionman"), SessionManMan);
    ASSERT_NE(man, nullptr);
    // The script object carries the address of the process-wide manager and not a copy, so
    // sessions made through it are also seen by direct calls.
    EXPECT_EQ(VRQ_GetAny(man)->data, &VRQSessionMan());
    EXPECT_EQ(New("tsession"), nullptr) << "scripts cannot make a session by name";
}

TEST_F(SessionClassTest, ManagerMembersCheckTheirArguments) {
    TObject* r = Cell();
    const struct {
        const char* member;
        std::vector<TObject*> args;
        int handled;
    } cases[] = {
        {"NewSession", {}, 0},
        {"NewSession", {Int(1)}, 0},
        {"NewSession", {Str("bob"), Str("2")}, 0},
        {"GetSession", {Str("bob"), Int(1)}, 0},
        {"DeleteSession", {Str("bob"), Real(1)}, 0},
        {"OnlineUser", {}, 0},
        {"OnlineUser", {Str("x")}, 0},
        {"OnlineSession", {Str("bob")}, 0},
        {"Unknown", {Str("bob")}, 0},
        {"DeleteSession", {Str("bob")}, 1},
    };
    // A handled value of 0 means the member refused the call. The last row is handled although bob
    // has no session, so deleting nothing still counts as a valid call.
    for (const auto& c : cases) EXPECT_EQ(Call(man, c.member, c.args, r), c.handled) << c.member;
    // The final 1 marks an assignment, so even arguments that suit the call are refused.
    EXPECT_EQ(Call(man, "NewSession", {Str("bob")}, r, 1), 0) << "only calls";
    EXPECT_EQ(VRQSessionMan().SessionCount("bob"), 0u) << "no refused call made or found a session";
}

TEST_F(SessionClassTest, SessionObjectAnswersItsMembersAndForwardsTheRest) {
    // The member name is given in lower case here and in mixed case below, and both are found. The
    // user name matches in any case too, yet UserId gives back the spelling used at creation.
    TObject* s = Get(man, "newsession", {Str("Bob")});
    ASSERT_EQ(s->tag, VT_ANY);
    // Bob already has one session. A refusal for the limit is a handled call that answers the
    // integer 0, unlike wrong arguments, which are not handled; Get itself expects the call to be
    // handled.
    EXPECT_EQ(VRQ_AsInt(Get(man, "NewSession", {Str("bob"), Int(0)})), 0) << "limit 0 refuses";
    EXPECT_EQ(VRQ_AsInt(Get(s, "Refs")), 1);
    EXPECT_EQ(TextOf(Get(s, "UserId")), "Bob");
    const std::string id = TextOf(Get(s, "SessionId"));
    EXPECT_TRUE(TVRQSessionMan::ValidSessionId(id));
    // Moving the clock first separates the two moments, so LastActive can equal Now only if
    // UpdateTime stored the new time.
    session_test::Advance(60);
    Get(s, "UpdateTime");
    EXPECT_EQ(VRQ_AsDouble(Get(s, "LastActive")), session_test::Now());
    EXPECT_EQ(Set(s, "LiveSeconds", Int(600)), 1);
    EXPECT_EQ(Set(s, "LiveSeconds", Str("600")), 0);
    EXPECT_EQ(VRQ_AsInt(Get(s, "liveseconds")), 600);

    // The session object passes this on to its INI store, and the read below goes the same way. A
    // name known to neither, such as NoSuchMember, comes back unhandled.
    Get(s, "WriteString", {Str("cart"), Str("item"), Str("tea")});
    EXPECT_EQ(TextOf(Get(s, "ReadString", {Str("cart"), Str("item"), Str("")})), "tea");
    EXPECT_EQ(Call(s, "NoSuchMember", {}, Cell()), 0);

    // The same session again by id and as any of the user's.
    TObject* again = Get(man, "GetSession", {Str("bob"), Str(id)});
    ASSERT_EQ(again->tag, VT_ANY);
    // Two script objects now refer to one session, which is why the count is 2 and the value
    // written through the first can be read through the second.
    EXPECT_EQ(VRQ_AsInt(Get(again, "Refs")), 2);
    EXPECT_EQ(TextOf(Get(again, "ReadString", {Str("cart"), Str("item"), Str("")})), "tea");
    VRQ_FreeObjectContent(&L, again);
    EXPECT_EQ(VRQ_AsInt(Get(s, "Refs")), 1) << "freeing an object drops its reference";
    EXPECT_EQ(VRQ_AsInt(Get(man, "GetSession", {Str("nobody")})), 0);

    TObject* list = New("tstringlist");
    ASSERT_EQ(Call(man, "OnlineSession", {Str("BOB"), list}, Cell()), 1);
    EXPECT_EQ(VRQ_AsInt(Get(list, "Count")), 1);
    ASSERT_EQ(Call(man, "OnlineUser", {list}, Cell()), 1);
    // The user is listed in lower case although the session was made as Bob. The list held a
    // session id from OnlineSession before, so finding the name at index 0 shows that the list is
    // refilled.
    EXPECT_EQ(TextOf(Get(list, "Strings", {Int(0)})), "bob");

    // Released and past its life time, the session is gone.
    VRQ_FreeObjectContent(&L, s);
    // LiveSeconds was set to 600, so 601 seconds pass the limit by one. The object is freed first,
    // so no reference is left to the session.
    session_test::Advance(601);
    EXPECT_EQ(VRQ_AsInt(Get(man, "GetSession", {Str("bob"), Str(id)})), 0);
}

TEST_F(SessionClassTest, CgiModeSessionObjectWorksOnTheSessionFile) {
    VRQ_SetCGIMode(true);
    TObject* s = Get(man, "NewSession", {Str("bob")});
    ASSERT_EQ(s->tag, VT_ANY);
    const std::string id = TextOf(Get(s, "SessionId"));
    Get(s, "WriteString", {Str("cart"), Str("item"), Str("tea")});
    // The file is read directly rather than through the session, which shows that the write
    // reached the disk while the object is still alive.
    std::ifstream file(home.SessionFile("bob", id));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("item=tea"), std::string::npos);
    EXPECT_EQ(Set(s, "LiveSeconds", Int(600)), 1);
    EXPECT_EQ(home.Ini("bob:LiveSeconds", id), "600");
    // This entry follows the references held: 1 while the object exists and 0 once it is released.
    // The session file remains until DeleteSession below.
    EXPECT_EQ(home.Ini("bob:Sessions", id), "1");
    VRQ_FreeObjectContent(&L, s);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "0");
    // Rebuilds the name of the semaphore that belongs to this home: a fixed prefix and the
    // directory in hex, cut to 500 digits. For example "/" is 0x2F and gives "2f". The unsigned
    // char keeps bytes above 127 from giving a negative index.
    const std::string sem = CProcessMutex::SystemNameOf(
        "VRSessionMan" + [] {
            std::string hex;
            for (unsigned char c : session_test::g_home) {
                hex += "0123456789abcdef"[c >> 4];
                hex += "0123456789abcdef"[c & 15];
            }
            return hex;
        }().substr(0, 500));
    VRQSessionMan().DeleteSession("bob", id.c_str());
    EXPECT_FALSE(fs::exists(home.SessionFile("bob", id)));
    // A named semaphore outlives the process until it is unlinked, and each run uses a fresh
    // directory, so names would pile up without this.
    sem_unlink(sem.c_str());
}

// Without system rights a state reaches only its own user's sessions.
TEST_F(SessionClassTest, OnlyTheStateUsersSessionsWithoutSystemRights) {
    TObject* aliceSession = Get(man, "NewSession", {Str("alice")});  // as "local"
    ASSERT_EQ(aliceSession->tag, VT_ANY);
    const std::string aliceId = TextOf(Get(aliceSession, "SessionId"));
    TObject* list = New("tstringlist");

    As("bob");
    TObject* r = Cell();
    EXPECT_EQ(Call(man, "NewSession", {Str("alice")}, r), 0);
    EXPECT_EQ(Call(man, "GetSession", {Str("alice"), Str(aliceId)}, r), 0);
    // Changing the case of the name does not get past the user check, just as BOB below is still
    // accepted as bob.
    EXPECT_EQ(Call(man, "GetSession", {Str("ALICE")}, r), 0);
    EXPECT_EQ(Call(man, "DeleteSession", {Str("alice")}, r), 0);
    EXPECT_EQ(Call(man, "OnlineSession", {Str("alice"), list}, r), 0);
    EXPECT_EQ(Call(man, "OnlineUser", {list}, r), 0) << "needs system rights";
    EXPECT_EQ(Call(man, "NewSession", {Str("BOB")}, r), 1) << "its own user, in any case";
    EXPECT_EQ(r->tag, VT_ANY);
    EXPECT_EQ(Call(man, "OnlineSession", {Str("bob"), list}, Cell()), 1);

    As("admin");
    EXPECT_EQ(Call(man, "OnlineUser", {list}, Cell()), 1);
    // The list held bob's one session id, and now it holds the two users alice and bob. Appending
    // instead of refilling would have given 3.
    EXPECT_EQ(VRQ_AsInt(Get(list, "Count")), 2);
    TObject* found = Get(man, "GetSession", {Str("alice"), Str(aliceId)});
    EXPECT_EQ(found->tag, VT_ANY) << "system rights reach every user";
}

TEST(InitVRQNativeClass, RegistersAgainOnEveryConstruction) {
    VRQ_InitVRQNativeClass();
    _TAnyMan* before = VRQ_FindAnyMan("tstringlist");
    // Unlike the function, which keeps existing descriptors, constructing this object registers
    // new ones. Pointers taken earlier no longer match the lookup, but they keep the same method,
    // and the MemIniFileMan global follows the new descriptor.
    InitVRQNativeClass again;
    _TAnyMan* after = VRQ_FindAnyMan("tstringlist");
    EXPECT_NE(after, before);
    EXPECT_EQ(after->method, before->method);
    EXPECT_EQ(MemIniFileMan, VRQ_FindAnyMan("tmeminifile"));
}

}  // namespace
