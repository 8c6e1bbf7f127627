// The session manager in memory and CGI mode over a temporary configuration
// home and a hand-moved clock: limits, lookups, expiry and reclaim, the
// bookkeeping in VRSessionMan.INI (also from a second process), the names
// it refuses, and its inter-process lock.
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/session_manager.h"
#include "services/ini/ini_classes.h"
#include "tests/library/session_fixture.h"
#include "text/stringlist/string_list.h"

namespace {

namespace fs = std::filesystem;
using session_test::Advance;

// Copies the strings out, so the result can be compared and sized after the list itself is gone.
std::vector<std::string> Items(const TStringList& list) {
    std::vector<std::string> out;
    for (i64 i = 0; i < list.Count(); ++i) out.emplace_back(list.Strings(i));
    return out;
}

// Member order matters here: home is constructed before SetUp creates the manager, so the
// configuration home already exists by then, and it is destroyed after the manager.
class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name of its own for each test keeps one test from waiting on, or being unlocked by,
        // the semaphore of another.
        semaphore = session_test::UniqueSemaphore();
        man = std::make_unique<TVRQSessionMan>(semaphore);
        // With this clock installed, time stands still between calls to Advance, which is why the
        // tests can compare LastActive with Now() for equality.
        man->SetClock(&session_test::Now);
    }
    // The manager goes first, while its semaphore name still exists. Unlinking then removes the
    // name from the system, where a POSIX semaphore would otherwise outlive the process.
    // SystemNameOf is needed because a long name is stored under a different one.
    void TearDown() override {
        man.reset();
        sem_unlink(CProcessMutex::SystemNameOf(semaphore).c_str());
    }

    // Puts a semicolon after each name, so "" means no user at all and "bob;" exactly one.
    // OnlineUser has to succeed even when it finds nobody.
    std::string Users() {
        TStringList list;
        EXPECT_TRUE(man->OnlineUser(&list));
        std::string out;
        for (const std::string& s : Items(list)) out += s + ";";
        return out;
    }
    // Drops the result of OnlineSession, so an empty vector may mean a refused call as well as a
    // user without sessions. Tests that care about the difference call OnlineSession themselves.
    std::vector<std::string> Sessions(const char* user) {
        TStringList list;
        man->OnlineSession(user, &list);
        return Items(list);
    }

    session_test::SessionHome home;
    std::string semaphore;
    std::unique_ptr<TVRQSessionMan> man;
};

// ---- Memory mode ------------------------------------------------------------------

TEST_F(SessionManagerTest, MemoryModeLimitsSessionsPerUserIgnoringCase) {
    // A limit of 0 refuses even the first session. With a limit of 2, Bob and BOB fill the two
    // places of the same user, so the third request fails, and the -1 request then brings the
    // count to 3.
    EXPECT_EQ(man->NewSession("bob", 0), nullptr);
    TVRQSession* a = man->NewSession("Bob", 2);
    TVRQSession* b = man->NewSession("BOB", 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(man->NewSession("bob", 2), nullptr) << "both are still held by the manager";
    EXPECT_NE(man->NewSession("bob", -1), nullptr) << "a negative limit never refuses";
    // A session keeps the spelling it was opened with, although the count and the user list treat
    // all spellings as one user.
    EXPECT_EQ(a->UserId(), "Bob");
    EXPECT_EQ(b->UserId(), "BOB");
    EXPECT_TRUE(TVRQSessionMan::ValidSessionId(a->SessionId()));
    EXPECT_NE(a->SessionId(), b->SessionId());
    EXPECT_EQ(a->Refs(), 1);
    EXPECT_EQ(a->LiveSeconds(), 300);
    EXPECT_EQ(a->LastActive(), session_test::Now());
    EXPECT_EQ(man->SessionCount("bob"), 3u);
    EXPECT_EQ(Users(), "bob;");
    EXPECT_FALSE(fs::exists(home.dir.File("VRSessionMan.INI"))) << "memory mode touches no file";
}

TEST_F(SessionManagerTest, MemoryModeReleasedSessionLivesUntilItExpires) {
    TVRQSession* s = man->NewSession("bob", -1);
    const std::string id = s->SessionId();
    // In memory mode a release gives the reference back but leaves the object with the manager, so
    // s may still be read here. In CGI mode the same call destroys the object.
    man->Release(s);
    EXPECT_EQ(s->Refs(), 0);

    // One second short of the 300 second life time. The lookup takes a reference again and sets
    // LastActive to the current time, so the next 301 seconds count from here and not from the
    // creation.
    Advance(299);
    TVRQSession* again = man->GetSession("bob", id.c_str());
    ASSERT_EQ(again, s) << "found again within its life time";
    EXPECT_EQ(again->Refs(), 1);
    EXPECT_EQ(again->LastActive(), session_test::Now());
    man->Release(again);

    Advance(301);
    // The pointer is still good because expiry alone destroys nothing: lookups merely skip the
    // session. After the Reclaim below, s dangles and must not be used.
    EXPECT_TRUE(s->Expired());
    EXPECT_EQ(man->GetSession("bob", id.c_str()), nullptr);
    EXPECT_EQ(man->GetSession("bob", nullptr), nullptr);
    EXPECT_TRUE(Sessions("bob").empty());
    man->Reclaim(false);
    EXPECT_EQ(man->SessionCount("bob"), 0u) << "the reclaim destroyed it";
    EXPECT_EQ(Users(), "");
}

TEST_F(SessionManagerTest, MemoryModeHeldSessionNeverExpiresAndReclaimIsThrottled) {
    TVRQSession* held = man->NewSession("bob", -1);
    TVRQSession* loose = man->NewSession("bob", -1);
    // With 10 seconds to live and no reference left, this session is long expired after 3600
    // seconds. The held one has the same age and default life time but survives because its count
    // is above zero.
    loose->SetLiveSeconds(10);
    man->Release(loose);
    Advance(3600);
    EXPECT_FALSE(held->Expired());
    // This lookup adds a second reference, so the Release that follows brings the count back to 1
    // and the session stays held through the rest of the test.
    EXPECT_EQ(man->GetSession("bob", nullptr), held) << "the first live session";
    man->Release(held);
    EXPECT_EQ(man->SessionCount("bob"), 1u) << "the reclaim ran at the first call";

    // The next timed reclaim is due only 300 seconds later.
    TVRQSession* other = man->NewSession("bob", -1);
    man->Release(other);
    // Marked directly instead of through DeleteSession, which would remove a released session at
    // once. This way it stays in the manager until a timed reclaim picks it up.
    other->SetEmpty();
    // At 299 seconds the reclaim is not due, so both the held and the marked session are counted.
    // Two more seconds make 301, the reclaim runs, and the held one remains.
    Advance(299);
    man->Reclaim(false);
    EXPECT_EQ(man->SessionCount("bob"), 2u);
    Advance(2);
    man->Reclaim(false);
    EXPECT_EQ(man->SessionCount("bob"), 1u);
}

TEST_F(SessionManagerTest, MemoryModeDeleteMarksOneOrAllSessions) {
    TVRQSession* a = man->NewSession("bob", -1);
    TVRQSession* b = man->NewSession("bob", -1);
    TVRQSession* c = man->NewSession("bob", -1);
    // The id is copied because DeleteSession destroys a, whose last reference has just been
    // released. Neither the pointer nor a reference into the object would survive that.
    const std::string idA = a->SessionId();
    man->Release(a);
    man->DeleteSession("bob", idA.c_str());
    EXPECT_EQ(man->SessionCount("bob"), 2u) << "a released, marked session goes at once";
    // An empty id stands for all sessions of the user, here found under another spelling. Marking
    // does not take the objects from their holders, so b and c can still be read on the next line.
    man->DeleteSession("BOB", "");
    EXPECT_TRUE(b->IsEmpty() && c->IsEmpty());
    EXPECT_EQ(man->SessionCount("bob"), 2u) << "held sessions stay until released";
    EXPECT_EQ(Sessions("bob").size(), 2u) << "held sessions stay listed";
    man->Release(b);
    man->Release(c);
    man->Reclaim(true);
    EXPECT_EQ(man->SessionCount("bob"), 0u);
}

// GetSessions hands out a copy: what it holds stays as it was while the
// manager's sessions change, expire and are destroyed.
TEST_F(SessionManagerTest, MemoryModeGetSessionsCopiesTheUsersSessions) {
    // A user without sessions yields no value at all rather than an empty map, so callers have to
    // test the result before using it.
    EXPECT_EQ(man->GetSessions("bob"), std::nullopt);
    TVRQSession* a = man->NewSession("Bob", -1);
    TVRQSession* b = man->NewSession("BOB", -1);
    // The session of another user shows that the copy is filtered: it must hold two entries, not
    // three.
    man->NewSession("alice", -1);
    b->SetLiveSeconds(60);
    man->Release(b);
    const auto copy = man->GetSessions("bob");
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size(), 2u);
    // Refers into the copy, not into the manager. The map is keyed by session id, so at() would
    // throw if the session were absent.
    const TVRQSessionInfo& first = copy->at(a->SessionId());
    EXPECT_EQ(first.UserId, "Bob");
    EXPECT_EQ(first.SessionId, a->SessionId());
    EXPECT_EQ(first.Refs, 1);
    EXPECT_EQ(first.LiveSeconds, 300);
    EXPECT_EQ(first.LastActive, session_test::Now());
    // Taken while b still exists. The deletion below destroys b, and the id is needed afterwards
    // to look into the copy.
    const std::string idB = b->SessionId();
    EXPECT_EQ(copy->at(idB).Refs, 0);
    EXPECT_EQ(copy->at(idB).LiveSeconds, 60);

    // Now both sessions have a count of 0, so the deletion with an empty id destroys them at once,
    // without any reclaim.
    man->Release(a);
    man->DeleteSession("bob", "");
    EXPECT_EQ(man->SessionCount("bob"), 0u);
    EXPECT_EQ(man->GetSessions("bob"), std::nullopt);
    EXPECT_EQ(copy->at(idB).UserId, "BOB") << "the copy outlives the sessions";
    // The copy was made before DeleteSession marked the session, so it still shows the earlier
    // state.
    EXPECT_FALSE(copy->at(idB).Empty);
    EXPECT_EQ(man->GetSessions("../x"), std::nullopt);
}

// Copies taken while another thread creates and reclaims sessions only
// ever see whole sessions.
TEST_F(SessionManagerTest, MemoryModeGetSessionsIsSafeAgainstReclaims) {
    // Atomic because one thread writes it while the other polls it. A plain bool would be a data
    // race, and the loop might not notice the change.
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Each turn drops its reference before deleting, so the session is destroyed in the same
        // turn and none is left after the last one. That is what the final check on nullopt relies
        // on.
        for (int i = 0; i < 300; ++i) {
            TVRQSession* s = man->NewSession("bob", -1);
            man->Release(s);
            man->DeleteSession("bob", "");
        }
        done = true;
    });
    while (!done) {
        // Having no value is a normal result here: the copy may be taken between the deletion of
        // one session and the creation of the next.
        if (const auto copy = man->GetSessions("bob")) {
            for (const auto& [id, info] : *copy) {
                EXPECT_EQ(info.SessionId, id);
                EXPECT_EQ(info.UserId, "bob");
            }
        }
    }
    // The join has to come before the end of the test, since destroying a joinable std::thread
    // terminates the program.
    churn.join();
    EXPECT_EQ(man->GetSessions("bob"), std::nullopt);
}

// ---- CGI mode ----------------------------------------------------------------------

class CgiSessionTest : public SessionManagerTest {
protected:
    // The manager is built before the mode is switched. That works because the mode is looked up
    // when an operation runs, not fixed at construction; another test switches a manager back to
    // memory mode in the same way.
    void SetUp() override {
        SessionManagerTest::SetUp();
        VRQ_SetCGIMode(true);
    }
};

TEST_F(CgiSessionTest, BookkeepingLivesInTheSharedFile) {
    TVRQSession* s = man->NewSession("Bob", 2);
    ASSERT_NE(s, nullptr);
    const std::string id = s->SessionId();
    // The value stored under Sessions is the number of references held across processes. Reading
    // the sections as Bob, bob and BOB shows that their names are matched without regard to case.
    EXPECT_EQ(home.Ini("Bob:Sessions", id), "1");
    EXPECT_EQ(home.Ini("bob:LiveSeconds", id), "300");
    EXPECT_NE(home.Ini("BOB:LastActive", id), "<none>");
    s->Store()->WriteString("cart", "item", "tea");
    EXPECT_TRUE(fs::exists(home.SessionFile("bob", id))) << "the data is the session's own file";
    // The new life time reaches the shared file at once, not first at the release, so other
    // processes can go by it.
    s->SetLiveSeconds(600);
    EXPECT_EQ(home.Ini("bob:LiveSeconds", id), "600");

    TVRQSession* second = man->NewSession("bob", 2);
    ASSERT_NE(second, nullptr);
    // The limit counts the entries listed in the file, where Bob and bob fall under one user. The
    // user list gives that user in upper case, although neither session was opened so.
    EXPECT_EQ(man->NewSession("bob", 2), nullptr) << "two listed already";
    EXPECT_EQ(Users(), "BOB;");
    EXPECT_EQ(Sessions("bob").size(), 2u);

    man->Release(s);  // destroys the object
    // The entry stays with a count of 0 after the object is gone. This is what lets a later
    // request find the session again.
    EXPECT_EQ(home.Ini("bob:Sessions", id), "0");
    // 599 seconds lie within the stored 600 but well past the default 300, so the lookup can
    // succeed only if the new life time was read back from the file. The object returned is a new
    // one, filled from the entries and the data file.
    Advance(599);
    TVRQSession* back = man->GetSession("bob", id.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->LiveSeconds(), 600);
    EXPECT_EQ(back->Store()->ReadString("cart", "item", ""), "tea");
    EXPECT_EQ(home.Ini("bob:Sessions", id), "1");
    man->Release(back);
    man->Release(second);
}

TEST_F(CgiSessionTest, ExpiredAndDeletedSessionsLeaveFileAndEntries) {
    TVRQSession* a = man->NewSession("bob", -1);
    TVRQSession* b = man->NewSession("bob", -1);
    // Both ids are copied up front, because in CGI mode the release destroys the session object
    // that holds them.
    const std::string idA = a->SessionId(), idB = b->SessionId();
    a->Store()->WriteString("s", "k", "v");
    b->Store()->WriteString("s", "k", "v");
    man->Release(a);

    // Past its life time a released session is not found, but a held one
    // keeps its entries however old it is.
    Advance(301);
    EXPECT_EQ(man->GetSession("bob", idA.c_str()), nullptr);
    // Forced, because a reclaim of the shared file is otherwise limited to one in 30 seconds. It
    // removes the entries of a in all sections together with its data file.
    man->Reclaim(true);
    EXPECT_EQ(home.Ini("bob:Sessions", idA), "<none>");
    EXPECT_EQ(home.Ini("bob:LastActive", idA), "<none>");
    EXPECT_FALSE(fs::exists(home.SessionFile("bob", idA)));
    // Session b is as old as a, but its count is still 1, and the reclaim goes by the count before
    // the age.
    EXPECT_EQ(home.Ini("bob:Sessions", idB), "1");

    // DeleteSession marks; the file goes once no process holds it.
    man->DeleteSession("bob", idB.c_str());
    EXPECT_EQ(home.Ini("bob:Empty", idB), "1");
    EXPECT_TRUE(fs::exists(home.SessionFile("bob", idB)));
    // The release brings the count to 0, and the forced reclaim then finds the session both marked
    // and unheld, so data file and entries can go.
    man->Release(b);
    man->Reclaim(true);
    EXPECT_FALSE(fs::exists(home.SessionFile("bob", idB)));
    EXPECT_EQ(home.Ini("bob:Empty", idB), "<none>");
    EXPECT_EQ(Users(), "") << "emptied sections go too";
}

// Nothing a session made outlives it: once reclaimed, its data file is
// gone and no lock file stays beside it or beside VRSessionMan.INI, not even
// one an earlier release left there.
TEST_F(CgiSessionTest, AReclaimedSessionLeavesNoFileBehind) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        TVRQSession* s = man->NewSession("bob", -1);
        ASSERT_NE(s, nullptr);
        ids.push_back(s->SessionId());
        s->Store()->WriteString("cart", "item", "tea");
        man->Release(s);
    }
    // Plants an empty lock file beside the first session's data file. The reclaim has to remove it
    // along with the data.
    std::ofstream(home.SessionFile("bob", ids[0]) + ".lock").close();
    Advance(301);
    man->Reclaim(true);
    std::vector<std::string> files;
    // Walks the whole home but collects files only, so folders left empty do not count. The
    // bookkeeping file itself is expected to stay, even with no session in it.
    for (const auto& e : fs::recursive_directory_iterator(home.dir.Dir()))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), home.dir.Dir()).string());
    EXPECT_EQ(files, std::vector<std::string>{"VRSessionMan.INI"});
}

TEST_F(CgiSessionTest, FileReclaimRunsAtMostEvery30SecondsUnlessForced) {
    TVRQSession* s = man->NewSession("bob", -1);
    const std::string id = s->SessionId();
    s->SetLiveSeconds(1);
    man->Release(s);
    // The clock has not moved since the session was created, so even a life time of 1 second has
    // not run out and the entry stays. What matters is the recorded time, from which the 30
    // seconds are counted.
    man->Reclaim(true);  // records the check time
    EXPECT_EQ(home.Ini("bob:Sessions", id), "0");
    // The session is expired by now, yet 20 seconds are less than 30, so the unforced reclaim does
    // nothing. Another 11 make 31, and the entry goes.
    Advance(20);
    man->Reclaim(false);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "0") << "not due yet";
    Advance(11);
    man->Reclaim(false);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "<none>");
}

TEST_F(CgiSessionTest, GetWithoutIdTakesTheFirstListedEvenWhenExpired) {
    TVRQSession* first = man->NewSession("bob", -1);
    const std::string id = first->SessionId();
    man->Release(first);
    TVRQSession* held = man->GetSession("bob", nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->SessionId(), id);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "1");
    // Unlike in memory mode, where a held session is still found after an hour, the lookup here
    // goes by the stored time and refuses the old entry. The refusal leaves the count at 1, so the
    // holder can still release normally.
    Advance(100000);
    EXPECT_EQ(man->GetSession("bob", ""), nullptr);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "1");
    man->Release(held);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "0");
}

// A second process sees and changes what the first stored, under the same
// semaphore; the parent then sees the child's handle given back.
TEST_F(CgiSessionTest, SecondProcessSharesTheSessions) {
    TVRQSession* s = man->NewSession("bob", -1);
    const std::string id = s->SessionId();
    s->Store()->WriteString("data", "from", "parent");
    // The child gets copies of the parent's objects, so it creates a manager of its own on the
    // same semaphore name instead of using the inherited one. Failures travel back as exit codes,
    // since an assertion recorded in the child would not reach the parent's test result.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int code = 0;
        {
            TVRQSessionMan other(semaphore);
            other.SetClock(&session_test::Now);
            TVRQSession* mine = other.GetSession("BOB", id.c_str());
            if (!mine) code = 1;
            else if (mine->Store()->ReadString("data", "from", "") != "parent") code = 2;
            else if (home.Ini("bob:Sessions", id) != "2") code = 3;
            // The session counts as held twice at this point. Releasing the child's handle has to
            // bring the count from 2 back to 1, not to 0, or the parent's session could be
            // reclaimed.
            if (mine) {
                mine->Store()->WriteString("data", "from", "child");
                other.Release(mine);
            }
        }
        // The braces above end the life of the child's manager first, because _exit runs no
        // destructors. It also keeps the child from running on through the parent's test teardown.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(home.Ini("bob:Sessions", id), "1");
    // The parent's store object is older than the child's write, so this read shows that it does
    // not keep answering from stale data.
    EXPECT_EQ(s->Store()->ReadString("data", "from", ""), "child");
    man->Release(s);
}

// ---- Names from scripts -------------------------------------------------------------

TEST_F(SessionManagerTest, RefusesUnsafeUserNamesInBothModes) {
    // Dots and slashes could lead out of the user's folder, and brackets, equals signs and control
    // characters would upset the INI syntax, where the name becomes part of a section header. The
    // length limit lies between 255, accepted below, and 256.
    const std::string names[] = {"", ".", "..", "a/b", "../x", "a\\b", std::string("a\x01", 2), "a\tb",
                                 "a[b", "a]b", "a=b", std::string(256, 'u')};
    for (bool cgi : {false, true}) {
        VRQ_SetCGIMode(cgi);
        for (const std::string& user : names) {
            EXPECT_EQ(man->NewSession(user.c_str(), -1), nullptr) << cgi << " " << user;
            EXPECT_EQ(man->GetSession(user.c_str(), nullptr), nullptr) << user;
            // Returns nothing to check. That it did nothing shows in the file checks at the end.
            man->DeleteSession(user.c_str(), nullptr);
            TStringList list;
            EXPECT_FALSE(man->OnlineSession(user.c_str(), &list)) << user;
        }
    }
    EXPECT_EQ(man->NewSession(nullptr, -1), nullptr);
    EXPECT_TRUE(TVRQSessionMan::ValidUserName(std::string(255, 'u')));
    // Bytes above 0x7F are accepted, so names in a double-byte character set remain usable.
    EXPECT_TRUE(TVRQSessionMan::ValidUserName("\xd5\xc5\xc8\xfd"));  // GBK
    // With an error code, exists() reports a failure through ec instead of throwing.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(home.dir.File("Users"), ec)) << "nothing was created";
    EXPECT_FALSE(fs::exists(home.dir.File("VRSessionMan.INI"), ec));
}

TEST_F(SessionManagerTest, AcceptsOnlyGuidFormIds) {
    // Valid ids are hexadecimal digits of either case in groups of 8, 4, 4, 4 and 12, joined by
    // hyphens and enclosed in braces. The rejected ones lack the braces, contain a G, use a plus
    // sign as separator, run on after the closing brace, or are paths.
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"{0123ABCD-0123-4567-89AB-0123456789EF}", true},
        {"{0123abcd-0123-4567-89ab-0123456789ef}", true},
        {"0123ABCD-0123-4567-89AB-0123456789EF", false},
        {"{0123ABCD-0123-4567-89AB-0123456789EG}", false},
        {"{0123ABCD+0123-4567-89AB-0123456789EF}", false},
        {"{0123ABCD-0123-4567-89AB-0123456789EF}x", false},
        {"../../../../etc/passwd", false},
        {"{../../../../../../../../../../../../..}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TVRQSessionMan::ValidSessionId(c.id), c.valid) << c.id;

    for (bool cgi : {false, true}) {
        VRQ_SetCGIMode(cgi);
        TVRQSession* s = man->NewSession("bob", -1);
        ASSERT_NE(s, nullptr);
        std::string lower = s->SessionId();
        // The cast comes first because tolower is undefined for negative values other than EOF,
        // which a plain char can hold.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        TVRQSession* same = man->GetSession("bob", lower.c_str());
        ASSERT_NE(same, nullptr) << "ids compare without case";
        EXPECT_EQ(same->SessionId(), s->SessionId()) << "and name the same file";
        EXPECT_EQ(man->GetSession("bob", "../../x"), nullptr);
        // NewSession and GetSession each took a reference, so two releases are needed even though
        // both handles name one session.
        man->Release(same);
        man->Release(s);
    }
}

// Entries another writer put in VRSessionMan.INI never make the reclaim
// remove a file outside the session folders.
TEST_F(CgiSessionTest, ReclaimSkipsEntriesWithUnsafeNames) {
    const std::string victim = home.dir.File("victim.ini");
    std::ofstream(victim) << "keep";
    // Three levels up from this folder is the home itself, so the id ../../../victim would lead to
    // victim.ini there. The folder has to exist for such a path to resolve.
    fs::create_directories(home.dir.File("Users/BOB/Sessions"));
    // A count of 0 together with an Empty mark of 1 is the state in which a reclaim removes a
    // session. The names are thus the one thing that can hold it back: a bad user in the first
    // pair, a bad id in the second.
    std::ofstream(home.dir.File("VRSessionMan.INI"))
        << "[..:Sessions]\n{0123ABCD-0123-4567-89AB-0123456789EF}=0\n"
        << "[..:Empty]\n{0123ABCD-0123-4567-89AB-0123456789EF}=1\n"
        << "[bob:Sessions]\n../../../victim=0\n"
        << "[bob:Empty]\n../../../victim=1\n";
    man->Reclaim(true);
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_EQ(home.Ini("bob:Sessions", "../../../victim"), "0") << "left alone";
    EXPECT_EQ(home.Ini("..:Sessions", "{0123ABCD-0123-4567-89AB-0123456789EF}"), "0");
    // The user bob is still listed because that name is valid; it is the id beneath it that is
    // refused.
    EXPECT_EQ(Users(), "BOB;") << "the unsafe user is not listed";
}

// Counts and life times another writer left out of range neither overflow
// nor wrap.
TEST_F(CgiSessionTest, OutOfRangeBookkeepingIsRefusedOrClamped) {
    const std::string full = "{0123ABCD-0123-4567-89AB-0123456789EF}";
    const std::string loose = "{0123ABCD-0123-4567-89AB-0123456789EE}";
    TIniFile ini(nullptr, TVRQSessionMan::IniPath().c_str());
    // The largest signed 64-bit number: adding a reference would overflow it. The lookup is
    // therefore refused, and the stored text stays as it was.
    ini.WriteString("bob:Sessions", full.c_str(), "9223372036854775807");
    ini.WriteString("bob:Sessions", loose.c_str(), "0");
    for (const std::string& id : {full, loose}) {
        // More than a signed 32-bit number can hold, so it is clamped to 2147483647 on reading.
        // LastActive is set to the current time to keep expiry from being the reason for a
        // refusal.
        ini.WriteString("bob:LiveSeconds", id.c_str(), "99999999999");
        ini.WriteDateTime("bob:LastActive", id.c_str(), session_test::Now());
    }
    EXPECT_EQ(man->GetSession("bob", full.c_str()), nullptr);
    EXPECT_EQ(home.Ini("bob:Sessions", full), "9223372036854775807");
    TVRQSession* s = man->GetSession("bob", loose.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->LiveSeconds(), 2147483647);
    man->Release(s);
}

// ---- The inter-process lock -----------------------------------------------------------

TEST_F(CgiSessionTest, OperationsFailWhenTheSemaphoreCannotBeOpened) {
    // A second manager beside the fixture's, with a slash inside the name so that no semaphore can
    // be opened. Creation, lookup and listing then fail before they touch the shared file.
    TVRQSessionMan broken("bad/name");
    EXPECT_EQ(broken.NewSession("bob", -1), nullptr);
    EXPECT_EQ(broken.GetSession("bob", nullptr), nullptr);
    TStringList list;
    EXPECT_FALSE(broken.OnlineUser(&list));
    EXPECT_FALSE(fs::exists(home.dir.File("VRSessionMan.INI"))) << "nothing was written";
    VRQ_SetCGIMode(false);
    EXPECT_NE(broken.NewSession("bob", -1), nullptr) << "memory mode needs no semaphore";
}

TEST(ProcessMutex, IsReentrantPerThreadAndTimesOutForOthers) {
    const std::string name = session_test::UniqueSemaphore();
    // Two objects on one system semaphore: b plays the part of another process, as its holds are
    // kept apart from those of a.
    CProcessMutex a(name), b(name);
    ASSERT_TRUE(a.IsOpen() && b.IsOpen());
    EXPECT_STREQ(a.Name(), name.c_str());
    ASSERT_TRUE(a.Lock());
    ASSERT_TRUE(a.Lock()) << "the holding thread retakes it";
    // Two locks need two unlocks. After this one, a still holds the semaphore once.
    EXPECT_TRUE(a.UnLock());

    const int64_t limit = CProcessMutex::WaitLimitMs();
    // The limit applies to all mutex objects, so it is saved and put back after use. 50 ms keeps
    // the attempt that has to fail short.
    CProcessMutex::SetWaitLimitMs(50);
    bool got = true;
    // The thread is joined before got is read, so no atomic is needed. Starting from true, the
    // variable shows that the attempt really ran and failed.
    std::thread([&] { got = b.Lock(); }).join();
    EXPECT_FALSE(got) << "still held once";
    EXPECT_FALSE(b.UnLock()) << "not held by this thread";
    EXPECT_TRUE(a.UnLock());
    CProcessMutex::SetWaitLimitMs(limit);
    // The hold belongs to the thread that took it, so this thread has to give it back itself
    // before it ends.
    std::thread([&] {
        got = b.Lock();
        if (got) b.UnLock();
    }).join();
    EXPECT_TRUE(got);
    sem_unlink(name.c_str());
}

// The forking thread held the lock: the hold stays the parent's. The child
// neither posts the semaphore (the parent still holds it, and will) nor
// retakes it as its own; it waits like any other process.
TEST(ProcessMutex, AForkedChildHasNoneOfTheParentsHold) {
    const std::string name = session_test::UniqueSemaphore();
    CProcessMutex a(name), b(name);
    ASSERT_TRUE(a.IsOpen() && b.IsOpen());
    const int64_t limit = CProcessMutex::WaitLimitMs();
    // Set before the fork, so the child inherits it and its own attempt to lock gives up after 50
    // ms.
    CProcessMutex::SetWaitLimitMs(50);
    ASSERT_TRUE(a.Lock());
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 1 means the child could release the parent's hold, 2 that it could take the
        // lock. Only 0 passes.
        if (a.UnLock()) _exit(1);
        _exit(a.Lock() ? 2 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // One hold at a time still: the child added no post.
    EXPECT_TRUE(a.UnLock());
    // Had the child posted, the semaphore would stand at 2 after the parent's unlock. This lock
    // would leave 1, and b in the other thread would get through instead of timing out.
    ASSERT_TRUE(a.Lock());
    bool got = true;
    std::thread([&] { got = b.Lock(); }).join();
    EXPECT_FALSE(got);
    EXPECT_TRUE(a.UnLock());
    CProcessMutex::SetWaitLimitMs(limit);
    sem_unlink(CProcessMutex::SystemNameOf(name).c_str());
}

TEST(ProcessMutex, LongNamesAreHashedToFitTheSystem) {
    const std::string shortName = "VRSessionMan2f746d702f";
    EXPECT_EQ(CProcessMutex::SystemNameOf(shortName), shortName) << "names that fit stay as they are";
    // The two names have 401 characters and differ in the last one alone, so simply cutting them
    // off would make them share one semaphore.
    const std::string longA = std::string(400, 'a') + "1", longB = std::string(400, 'a') + "2";
    const std::string sysA = CProcessMutex::SystemNameOf(longA);
    // Linux allows 251 characters here: 255 for a file name, less the four of the "sem." prefix.
    EXPECT_LE(sysA.size(), 251u);
    EXPECT_NE(sysA, CProcessMutex::SystemNameOf(longB));
    CProcessMutex m(longA);
    EXPECT_TRUE(m.IsOpen());
    // Name() returns the first 63 characters of the name as given, so it cannot tell longA from
    // longB. Unlinking has to use the system name.
    EXPECT_EQ(std::string(m.Name()), longA.substr(0, 63));
    sem_unlink(sysA.c_str());
}

}  // namespace
