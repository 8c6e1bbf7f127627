/*
 * Keeps user sessions in one of two modes, read from the CGI flag when an operation starts. In
 * memory mode users_ maps a folded user name to its session objects; in CGI mode VRSessionMan.INI
 * is the record, and each call builds a new session object over one data file. For a user bob the
 * sections bob:Sessions (reference counts), bob:LiveSeconds, bob:LastActive and bob:Empty are
 * keyed by session id. An operation takes the process lock, then the manager's mutex, and
 * creating, getting or deleting a session also runs a reclaim. A session handed out carries one
 * reference, which must go back through Release.
 */
#include "library/session_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "library/native_class.h"
#include "runtime/fork_generation.h"
#include "runtime/libc_calls.h"
#include "runtime/runtime_log.h"
#include "services/ini/ini_classes.h"
#include "services/ini/ini_locked_change.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "services/runtime_services.h"
#include "text/date_calendar.h"
#include "text/date_clock.h"
#include "text/md5.h"
#include "text/string_compare.h"
#include "text/stringlist/string_list.h"
#include "textio/path_expand.h"

namespace {

// Dates are counted in days, so 300 seconds become 300 / 86400, about 0.0035; this is the least
// time between two unforced sweeps of the sessions in memory.
constexpr double kMemoryReclaimDays = 300.0 / 86400.0;
constexpr double kFileReclaimDays = 30.0 / 86400.0;
constexpr const char* kSystemSection = "System Section";
constexpr std::string_view kSessionsSuffix = ":Sessions";

std::atomic<int64_t> g_waitLimitMs{30000};

std::string Section(const std::string& user, const char* kind) { return user + ":" + kind; }

// Section names may come back from the INI engine in another case, so BOB:SESSIONS must match too.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           AsciiCaseCompareN(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// ---- VRSessionMan.INI through the profile functions ------------------------

int64_t ReadI64(const std::string& section, const std::string& key, int64_t defaultValue) {
    const std::string text = ProfileReadString(section.c_str(), key.c_str(), "", TVRQSessionMan::IniPath().c_str());
    // A missing or empty value gives the default, but text that is no number or overflows gives 0.
    // With a default of -1 a caller can tell a missing key from a damaged one; 12abc still reads
    // as 12.
    if (text.empty()) return defaultValue;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() ? v : 0;
}

bool WriteText(const std::string& section, const std::string& key, const char* value) {
    return WritePrivateProfileString(section.c_str(), key.c_str(), value, TVRQSessionMan::IniPath().c_str());
}

bool WriteI64(const std::string& section, const std::string& key, int64_t value) {
    return WriteText(section, key, std::to_string(value).c_str());
}

double ReadDateTime(const std::string& section, const std::string& key) {
    TIniFile ini(nullptr, TVRQSessionMan::IniPath().c_str());
    return ini.ReadDateTime(section.c_str(), key.c_str(), 0);
}

void WriteDateTime(const std::string& section, const std::string& key, double value) {
    TIniFile ini(nullptr, TVRQSessionMan::IniPath().c_str());
    ini.WriteDateTime(section.c_str(), key.c_str(), value);
}

// The keys of a section of VRSessionMan.INI in file order.
std::vector<std::string> SectionKeys(const std::string& section) {
    TIniFile ini(nullptr, TVRQSessionMan::IniPath().c_str());
    TStringList list;
    ini.ReadSection(section.c_str(), &list);
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(list.Count()));
    for (i64 i = 0; i < list.Count(); ++i) keys.emplace_back(list.Strings(i));
    return keys;
}

std::string HexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, since a negative char would give a negative index into kDigits. A slash, 0x2F,
    // becomes 2f, which lets a path serve in a semaphore name.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string ConfigHome() {
    const char* home = VR_GetUserConfigHome(2);
    return home ? home : "";
}

}  // namespace

// ---- CProcessMutex ---------------------------------------------------------------

std::string CProcessMutex::SystemNameOf(const std::string& name) {
    // The system keeps named semaphores as files "sem.<name>" of one
    // directory, so the name must fit a file name.
    constexpr std::size_t kLimit = NAME_MAX - 4;
    // With a NAME_MAX of 255 the limit is 251. A longer name becomes its first 200 characters and
    // the 32 digits of an MD5 over the whole of it, 232 in all, so names that differ only further
    // on stay apart.
    if (name.size() <= kLimit) return name;
    char digest[33] = {};
    VRQ_Md5(name.data(), static_cast<int>(name.size()), digest);
    return name.substr(0, 200) + digest;
}

CProcessMutex::CProcessMutex(const std::string& name) {
    const std::size_t n = name.size() < sizeof name_ - 1 ? name.size() : sizeof name_ - 1;
    name.copy(name_, n);
    systemName_ = SystemNameOf(name);
    // A start value of 1 makes the semaphore a lock. It applies only when the semaphore is
    // created; opening an existing one leaves its value, so a lock held by another process stays
    // held.
    sem_ = OpenNamedSemaphore(systemName_.c_str(), O_CREAT | O_RDWR, 0644, 1);
}

CProcessMutex::~CProcessMutex() {
    if (sem_ == SEM_FAILED) return;
    const int r = CloseNamedSemaphore(sem_);
    if (r != 0) WriteToLog(fmtstring::format("sem_close error %d", r).c_str());
}

void CProcessMutex::SetWaitLimitMs(int64_t ms) { g_waitLimitMs.store(ms > 0 ? ms : 1); }
int64_t CProcessMutex::WaitLimitMs() { return g_waitLimitMs.load(); }

bool CProcessMutex::HeldHere() const {
    // After a fork the child's thread has the same id as the parent's, so the id alone would make
    // the child believe it holds the parent's lock. The fork generation tells them apart.
    return owner_.load() == std::this_thread::get_id() && ownerGeneration_.load() == ForkGeneration();
}

bool CProcessMutex::Lock() {
    // A semaphore knows no owner: a second wait by the holding thread would block until the
    // deadline, so nested locks are counted instead.
    if (HeldHere()) {
        ++depth_;
        return true;
    }
    if (sem_ == SEM_FAILED) return false;
    // sem_timedwait wants an absolute wall-clock time with less than 1000000000 nanoseconds. A
    // limit of 1500 ms adds 1 s and 500000000 ns; on top of 700000000 ns that makes 1200000000,
    // which is carried to one more second and 200000000 ns.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const int64_t ms = WaitLimitMs();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(sem_, &deadline) == 0) break;
        // A signal only interrupts the wait; the deadline is absolute, so trying again does not
        // lengthen it.
        if (errno != EINTR) return false;
    }
    ownerGeneration_.store(ForkGeneration());
    owner_.store(std::this_thread::get_id());
    depth_ = 1;
    return true;
}

bool CProcessMutex::UnLock() {
    // A post by a thread that does not hold the lock could raise the count to 2 and let two
    // holders in.
    if (!HeldHere()) return false;
    if (--depth_ > 0) return true;
    // The owner is cleared before the post. Afterwards another thread may already have stored its
    // own id, which a late clear would wipe out.
    owner_.store(std::thread::id());
    return sem_post(sem_) == 0;
}

// ---- TVRQSession -------------------------------------------------------------------

TVRQSession::TVRQSession(TVRQSessionMan* manager, const std::string& path, bool cgi, CProcessMutex* processMutex)
    : manager_(manager), cgi_(cgi), processMutex_(processMutex) {
    if (cgi) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) VRQ_ForceDirectories(path.substr(0, slash + 1).c_str());
        store_ = std::make_unique<TIniFile>(nullptr, path.c_str());
    } else {
        store_ = std::make_unique<TMemIniFile>(nullptr);
    }
    // Both ids are still empty here, so this sets the field and writes nothing to the INI file;
    // NewSessionLocked and GetSessionLocked store the time once the ids are set.
    SetLastActive(manager_->Now());
}

TVRQSession::~TVRQSession() = default;

void TVRQSession::AddRef() {
    std::lock_guard lock(mutex_);
    // Counts in this object only. The count in the INI file stands for session objects across
    // processes and is raised where an object is made.
    refs_.fetch_add(1);
}

int TVRQSession::DecRef() {
    // A lock that times out still lets the count go down: a count left too
    // high would keep the session from ever being reclaimed, and the write
    // itself is atomic against other writers of the file.
    GuardCProcessMutex guard(processMutex_);
    std::lock_guard lock(mutex_);
    const int left = refs_.fetch_sub(1) - 1;
    if (left == 0 && cgi_) {
        const std::string section = Section(userId_, "Sessions");
        // The file's count goes down once per object, when its last reference goes: with two
        // objects open it is 2, and the first to finish writes 1. A missing key reads as -1 and
        // stays missing.
        const int64_t count = ReadI64(section, sessionId_, -1);
        if (count > 0) WriteI64(section, sessionId_, count - 1);
    }
    return left;
}

void TVRQSession::SetLastActive(double t) {
    GuardCProcessMutex guard(processMutex_);
    std::lock_guard lock(mutex_);
    lastActive_.store(t);
    // In CGI mode the next request builds a new object from the file, so the value is written
    // through. Without both ids there is no key to write to.
    if (cgi_ && !userId_.empty() && !sessionId_.empty()) WriteDateTime(Section(userId_, "LastActive"), sessionId_, t);
}

void TVRQSession::SetLiveSeconds(int64_t n) {
    GuardCProcessMutex guard(processMutex_);
    std::lock_guard lock(mutex_);
    liveSeconds_.store(static_cast<int>(n));
    if (cgi_ && !userId_.empty() && !sessionId_.empty()) WriteI64(Section(userId_, "LiveSeconds"), sessionId_, n);
}

void TVRQSession::UpdateTime() { SetLastActive(manager_->Now()); }

void TVRQSession::SetRefs(int n) {
    GuardCProcessMutex guard(processMutex_);
    std::lock_guard lock(mutex_);
    refs_.store(n);
}

void TVRQSession::SetEmpty() {
    GuardCProcessMutex guard(processMutex_);
    std::lock_guard lock(mutex_);
    // Only marks the session. A reclaim deletes it once nothing refers to it, so a script that
    // holds it can go on using it.
    empty_.store(true);
}

namespace {

// Inactive for longer than its life time at now.
bool TimedOut(const TVRQSession& s, double now) { return now > VR_IncSecond(s.LastActive(), s.LiveSeconds()); }

// Held by a script, or neither marked nor timed out.
bool Live(const TVRQSession& s, double now) { return s.Refs() > 0 || (!s.IsEmpty() && !TimedOut(s, now)); }

}  // namespace

// The time test is strictly later: a session of 300 seconds last active at 12:00:00 has not timed
// out at 12:05:00, but has at 12:05:01.
bool TVRQSession::Expired() const { return Refs() == 0 && (IsEmpty() || TimedOut(*this, manager_->Now())); }

// ---- TVRQSessionMan ----------------------------------------------------------------

TVRQSessionMan::TVRQSessionMan(std::string semaphoreName)
    : semaphoreName_(std::move(semaphoreName)), clock_(&VR_Now) {}

TVRQSessionMan::~TVRQSessionMan() {
    for (auto& [user, ids] : users_)
        for (auto& [id, session] : *ids) delete session;
}

void TVRQSessionMan::SetClock(Clock clock) { clock_.store(clock ? clock : &VR_Now); }

std::string TVRQSessionMan::IniPath() { return ConfigHome() + "VRSessionMan.INI"; }

// The user's part of the path is folded as the INI engine folds section
// names, so every spelling of a user, and the reclaim (which sees only the
// folded section name), reach the same directory.
std::string TVRQSessionMan::SessionDir(std::string_view user) {
    return ConfigHome() + "Users/" + AsciiUpper(user) + "/Sessions/";
}

bool TVRQSessionMan::ValidUserName(std::string_view user) {
    if (user.empty() || user == "." || user == ".." || user.size() > 255) return false;
    // The name becomes both a directory and part of a section name. Slashes and the dot names
    // would lead to another directory, while brackets, equals signs and control characters would
    // break the INI lines. The bytes are unsigned so that those of 0x80 and up, negative as signed
    // chars, are not refused as control characters.
    for (unsigned char c : user) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '[' || c == ']' || c == '=') return false;
    }
    return true;
}

bool TVRQSessionMan::ValidSessionId(std::string_view id) {
    // Braces round 36 characters in groups of 8, 4, 4, 4 and 12, which puts the dashes at 9, 14,
    // 19 and 24. The id is also a file name, and this shape keeps slashes and dots out of it.
    if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = id[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string TVRQSessionMan::FoldUser(std::string_view user) {
    std::string out(user);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

CProcessMutex* TVRQSessionMan::ProcessMutexFor(bool cgi, bool* failed) {
    *failed = false;
    if (!cgi) return nullptr;
    std::lock_guard lock(processMutexGuard_);
    if (!processMutex_) {
        std::string name = semaphoreName_;
        if (name.empty()) {
            // Derived from the configuration directory, so processes that share the INI file share
            // the lock. The prefix has 12 characters, so the cut at 512 leaves the hex of the
            // path's first 250 bytes; longer paths that agree that far merely share a lock.
            name = "VRSessionMan" + HexOf(ConfigHome());
            if (name.size() > 512) name.resize(512);
        }
        auto opened = std::make_unique<CProcessMutex>(name);
        if (!opened->IsOpen()) {
            *failed = true;
            return nullptr;
        }
        processMutex_ = std::move(opened);
    }
    return processMutex_.get();
}

std::string TVRQSessionMan::NewId(const std::function<bool(const std::string&)>& used) {
    for (;;) {
        unsigned char guid[16];
        char text[40] = {};
        VRQ_CreateGuid(guid);
        VRQ_GuidToString(guid, text, sizeof text);
        std::string id = AsciiUpper(text);
        if (!used(id)) return id;
    }
}

// The locks of one manager operation in the mode in force: the process lock
// (CGI mode), then the manager's mutex. held() is false when the operation
// must fail.
class TVRQSessionMan::Operation {
public:
    explicit Operation(TVRQSessionMan& man)
        : cgi_(VRQ_GetCGIMode()), pm_(man.ProcessMutexFor(cgi_, &failed_)), guard_(pm_),
          held_(!failed_ && guard_.held()) {
        if (held_) lock_ = std::unique_lock(man.mutex_);
    }
    bool held() const { return held_; }
    bool cgi() const { return cgi_; }
    CProcessMutex* process_mutex() const { return pm_; }

private:
    // The order of these members matters. They are initialised from top to bottom, so failed_ must
    // precede pm_, whose initialiser writes it, and destruction runs backwards, so the mutex is
    // given up before the process lock.
    bool cgi_;
    bool failed_ = false;
    CProcessMutex* pm_;
    GuardCProcessMutex guard_;
    bool held_;
    std::unique_lock<ForkSafeRecursiveMutex> lock_;
};

TVRQSession* TVRQSessionMan::NewSession(const char* user, int64_t maxSessions) {
    if (!user || !ValidUserName(user)) return nullptr;
    try {
        Operation op(*this);
        if (!op.held()) return nullptr;
        const bool cgi = op.cgi();
        CProcessMutex* pm = op.process_mutex();
        // Run before the count, so that sessions it removes no longer use up the limit. It takes
        // the same locks again, which both allow within one thread.
        Reclaim(false);
        return NewSessionLocked(user, maxSessions, cgi, pm);
    } catch (...) {
        return nullptr;
    }
}

TVRQSession* TVRQSessionMan::NewSessionLocked(const std::string& user, int64_t maxSessions, bool cgi,
                                              CProcessMutex* pm) {
    // As an unsigned number -1 is the largest value there is, so a negative limit is in effect
    // none, while 0 refuses the first session. A limit of 2 refuses the third.
    const uint64_t limit = static_cast<uint64_t>(maxSessions);
    std::string id;
    IdMap* ids = nullptr;
    if (!cgi) {
        const std::string folded = FoldUser(user);
        auto it = users_.find(folded);
        const uint64_t count = it == users_.end() ? 0 : it->second->size();
        if (limit <= count) return nullptr;
        if (it == users_.end()) it = users_.emplace(folded, std::make_unique<IdMap>()).first;
        ids = it->second.get();
        id = NewId([ids](const std::string& candidate) { return ids->count(candidate) != 0; });
    } else {
        const std::string section = Section(user, "Sessions");
        std::vector<std::string> keys = SectionKeys(section);
        uint64_t count = 0;
        for (const std::string& key : keys) count += ValidSessionId(key) ? 1 : 0;
        if (limit <= count) return nullptr;
        id = NewId([&keys](const std::string& candidate) {
            for (const std::string& key : keys)
                if (AsciiCaseCompare(key.c_str(), candidate.c_str()) == 0) return true;
            return false;
        });
        // The 1 is the reference of the object made below, and the key reserves the id for other
        // processes. If it cannot be stored there is no session.
        if (!WriteText(section, id, "1")) return nullptr;
        VRQ_ForceDirectories(SessionDir(user).c_str());
    }
    auto session = std::make_unique<TVRQSession>(this, SessionDir(user) + id + ".ini", cgi, cgi ? pm : nullptr);
    session->userId_ = user;
    session->sessionId_ = id;
    TVRQSession* s = session.get();
    // In memory mode the map owns the object from here on; in CGI mode no list does, and Release
    // deletes it with its last reference.
    if (ids) ids->emplace(id, session.release());
    s->AddRef();
    if (cgi) {
        session.release();
        WriteI64(Section(user, "LiveSeconds"), id, s->LiveSeconds());
        WriteDateTime(Section(user, "LastActive"), id, s->LastActive());
    }
    return s;
}

TVRQSession* TVRQSessionMan::GetSession(const char* user, const char* id) {
    if (!user || !ValidUserName(user)) return nullptr;
    // Null and empty ids both ask for any usable session of the user; a malformed id is refused.
    const std::string wanted = id ? id : "";
    if (!wanted.empty() && !ValidSessionId(wanted)) return nullptr;
    try {
        Operation op(*this);
        if (!op.held()) return nullptr;
        const bool cgi = op.cgi();
        CProcessMutex* pm = op.process_mutex();
        Reclaim(false);
        return GetSessionLocked(user, AsciiUpper(wanted), cgi, pm);
    } catch (...) {
        return nullptr;
    }
}

TVRQSession* TVRQSessionMan::GetSessionLocked(const std::string& user, const std::string& id, bool cgi,
                                              CProcessMutex* pm) {
    const double now = Now();
    TVRQSession* found = nullptr;
    if (!cgi) {
        auto it = users_.find(FoldUser(user));
        if (it == users_.end() || it->second->empty()) return nullptr;
        IdMap& ids = *it->second;
        if (id.empty()) {
            for (auto& [key, session] : ids) {
                if (Live(*session, now)) {
                    found = session;
                    break;
                }
            }
        } else {
            auto at = ids.find(id);
            if (at != ids.end() && Live(*at->second, now)) found = at->second;
        }
        if (!found) return nullptr;
    } else {
        std::string chosen = id;
        if (chosen.empty()) {
            for (const std::string& key : SectionKeys(Section(user, "Sessions"))) {
                if (!ValidSessionId(key)) continue;
                if (ReadI64(Section(user, "LiveSeconds"), key, 0) != 0 &&
                    ReadDateTime(Section(user, "LastActive"), key) != 0) {
                    chosen = AsciiUpper(key);
                    break;
                }
            }
            if (chosen.empty()) return nullptr;
        }
        const int64_t count = ReadI64(Section(user, "Sessions"), chosen, -1);
        if (count < 0 || count >= INT32_MAX) return nullptr;
        int64_t live = ReadI64(Section(user, "LiveSeconds"), chosen, 0);
        // Brought into int range before the cast below, which would otherwise change the value:
        // 3000000000 is taken as 2147483647.
        if (live > INT32_MAX) live = INT32_MAX;
        if (live < INT32_MIN) live = INT32_MIN;
        const double last = ReadDateTime(Section(user, "LastActive"), chosen);
        // A missing value reads as 0 and refuses the session. With 300 live seconds the session
        // can be taken up to 300 / 86400 of a day, about 0.0035, after its last use.
        if (live == 0 || last == 0 || !(now <= last + static_cast<double>(live) / 86400.0)) return nullptr;
        if (!WriteI64(Section(user, "Sessions"), chosen, count + 1)) return nullptr;
        auto session = std::make_unique<TVRQSession>(this, SessionDir(user) + chosen + ".ini", true, pm);
        session->liveSeconds_.store(static_cast<int>(live));
        session->userId_ = user;
        session->sessionId_ = chosen;
        found = session.release();
    }
    // With the ids set, this also writes the new time to the INI file in CGI mode and so extends
    // the session's life for other processes.
    found->SetLastActive(now);
    found->AddRef();
    return found;
}

void TVRQSessionMan::DeleteSession(const char* user, const char* id) {
    if (!user || !ValidUserName(user)) return;
    const std::string wanted = id ? id : "";
    if (!wanted.empty() && !ValidSessionId(wanted)) return;
    try {
        Operation op(*this);
        if (!op.held()) return;
        const bool cgi = op.cgi();
        const std::string userName = user;
        if (!cgi) {
            auto it = users_.find(FoldUser(userName));
            if (it == users_.end() || it->second->empty()) return;
            if (wanted.empty()) {
                for (auto& [key, session] : *it->second) session->SetEmpty();
            } else {
                auto at = it->second->find(AsciiUpper(wanted));
                if (at != it->second->end()) at->second->SetEmpty();
            }
        } else {
            const std::vector<std::string> keys = SectionKeys(Section(userName, "Sessions"));
            std::string chosen;
            for (const std::string& key : keys) {
                if (!ValidSessionId(key)) continue;
                if (wanted.empty() || AsciiCaseCompare(key.c_str(), wanted.c_str()) == 0) {
                    chosen = AsciiUpper(key);
                    break;
                }
            }
            if (chosen.empty()) return;
            WriteText(Section(userName, "Empty"), chosen, "1");
        }
        // Forced, so that a session nobody holds goes at once rather than after the usual
        // interval.
        Reclaim(true);
    } catch (...) {
    }
}

bool TVRQSessionMan::OnlineUser(TStringList* list) {
    if (!list) return false;
    try {
        list->Clear();
        Operation op(*this);
        if (!op.held()) return false;
        const bool cgi = op.cgi();
        if (!cgi) {
            for (auto& [user, ids] : users_) list->Add(user);
            return true;
        }
        TIniFile ini(nullptr, IniPath().c_str());
        TStringList sections;
        ini.ReadSections(&sections);
        for (i64 i = 0; i < sections.Count(); ++i) {
            const std::string_view name = sections.Strings(i);
            if (name.size() <= kSessionsSuffix.size() || !EndsWithIgnoringCase(name, kSessionsSuffix)) continue;
            const std::string_view user = name.substr(0, name.size() - kSessionsSuffix.size());
            if (ValidUserName(user)) list->Add(user);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TVRQSessionMan::OnlineSession(const char* user, TStringList* list) {
    if (!list) return false;
    try {
        list->Clear();
        if (!user || !ValidUserName(user)) return false;
        Operation op(*this);
        if (!op.held()) return false;
        const bool cgi = op.cgi();
        if (!cgi) {
            auto it = users_.find(FoldUser(user));
            if (it == users_.end()) return true;
            const double now = Now();
            for (auto& [id, session] : *it->second)
                if (Live(*session, now)) list->Add(id);
            return true;
        }
        for (const std::string& key : SectionKeys(Section(user, "Sessions")))
            if (ValidSessionId(key)) list->Add(key);
        return true;
    } catch (...) {
        return false;
    }
}

std::size_t TVRQSessionMan::SessionCount(const char* user) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(FoldUser(user ? user : ""));
    return it == users_.end() ? 0 : it->second->size();
}

std::optional<TVRQSessionMan::SessionInfoMap> TVRQSessionMan::GetSessions(const char* user) {
    if (!user || !ValidUserName(user)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = users_.find(FoldUser(user));
    if (it == users_.end()) return std::nullopt;
    SessionInfoMap copy;
    for (const auto& [id, session] : *it->second) {
        std::lock_guard sessionLock(session->Mutex());
        copy.emplace(id, TVRQSessionInfo{session->UserId(), session->SessionId(), session->LastActive(),
                                         session->LiveSeconds(), session->Refs(), session->IsEmpty()});
    }
    return copy;
}

void TVRQSessionMan::Reclaim(bool force) {
    try {
        Operation op(*this);
        if (!op.held()) return;
        const bool cgi = op.cgi();
        // Memory is swept in CGI mode too, since sessions made before a change of mode may still
        // be there.
        ReclaimMemory(force);
        if (cgi) ReclaimFiles(force);
    } catch (...) {
    }
}

void TVRQSessionMan::ReclaimMemory(bool force) {
    const double now = Now();
    // A clock set back makes now smaller than lastCheck_; the sweep then runs instead of waiting
    // for the old time to come round.
    if (!force && now >= lastCheck_ && now - lastCheck_ < kMemoryReclaimDays) return;
    lastCheck_ = now;
    for (auto user = users_.begin(); user != users_.end();) {
        IdMap& ids = *user->second;
        for (auto it = ids.begin(); it != ids.end();) {
            TVRQSession* s = it->second;
            bool gone;
            {
                // The block ends the lock before the delete; otherwise the guard would unlock a
                // mutex that no longer exists.
                std::lock_guard lock(s->Mutex());
                gone = s->Refs() == 0 && (s->IsEmpty() || TimedOut(*s, now));
            }
            if (gone) {
                delete s;
                it = ids.erase(it);
            } else {
                ++it;
            }
        }
        // Users without sessions are dropped, or OnlineUser would go on listing them.
        if (ids.empty()) user = users_.erase(user);
        else ++user;
    }
}

void TVRQSessionMan::ReclaimFiles(bool force) {
    const std::string path = IniPath();
    const double now = Now();
    if (!force) {
        // The time is kept in the file, so one interval of 30 seconds serves all the processes
        // that share it. A missing time reads as 0 and lets the sweep run.
        const double last = ReadDateTime(kSystemSection, "LastCheckTime");
        if (now >= last && now - last < kFileReclaimDays) return;
    }
    // The document is read under the file's lock, changed and written back
    // in one step, so no profile write of another process is lost.
    TMemIniFile ini(nullptr);
    std::vector<std::string> doomed;
    const bool written = ChangeIniFileLocked(ini.Document(), path.c_str(), [&](CIniFile& document) {
        doomed.clear();
        ini.WriteDateTime(kSystemSection, "LastCheckTime", now);
        // Names and, below, ids are copied first, because deleting keys and sections while walking
        // them would change what is being walked.
        std::vector<std::string> names;
        for (const auto& [name, header] : document.Sections()) names.push_back(name);
        for (const std::string& name : names) {
            if (name.size() <= kSessionsSuffix.size() || !EndsWithIgnoringCase(name, kSessionsSuffix)) continue;
            const std::string user = name.substr(0, name.size() - kSessionsSuffix.size());
            if (!ValidUserName(user)) continue;
            std::vector<std::string> ids;
            document.ForEachKeyLine(name.c_str(), [&](const IniEntry& e) {
                const std::string_view line = e.text();
                const std::string_view key = line.substr(0, line.find('='));
                if (ValidSessionId(key)) ids.emplace_back(key);
            });
            for (const std::string& id : ids) {
                const int64_t count = ini.ReadInteger(name.c_str(), id.c_str(), -1);
                if (count >= 1) continue;
                const bool marked = ini.ReadBoolean(Section(user, "Empty").c_str(), id.c_str(), false);
                // An entry without its own life time gets 300 seconds, and without a time of last
                // use it counts as long timed out, so half-written entries are removed.
                const int64_t live = ini.ReadInteger(Section(user, "LiveSeconds").c_str(), id.c_str(), 300);
                const double last = ini.ReadDateTime(Section(user, "LastActive").c_str(), id.c_str(), 0);
                if (!marked && !(now > last + static_cast<double>(live) / 86400.0)) continue;
                for (const char* kind : {"Sessions", "LiveSeconds", "LastActive", "Empty"}) {
                    const std::string section = Section(user, kind);
                    document.DeleteKey(section.c_str(), id.c_str());
                    bool hasKeys = false;
                    document.ForEachKeyLine(section.c_str(), [&](const IniEntry&) { hasKeys = true; });
                    // An emptied section is removed whole, which the null key asks for; left
                    // behind, an empty Sessions section could keep the user in OnlineUser's list.
                    if (!hasKeys && document.FindSection(section.c_str())) document.DeleteKey(section.c_str(), nullptr);
                }
                doomed.push_back(SessionDir(user) + AsciiUpper(id) + ".ini");
            }
        }
    });
    // Files go only after the INI change has been stored; if it was not, their entries are still
    // there and need them.
    if (!written) return;
    // With the data file goes the lock file an earlier release kept beside
    // it: no process holds the session any more.
    for (const std::string& file : doomed) {
        ::unlink(file.c_str());
        ::unlink((file + ".lock").c_str());
    }
}

void TVRQSessionMan::Release(TVRQSession* session) {
    if (!session) return;
    try {
        if (session->Cgi()) {
            // The time goes in before DecRef, which may lower the file's count and is followed by
            // the delete.
            session->SetLastActive(Now());
            if (session->DecRef() <= 0) delete session;
            return;
        }
        // Memory-mode sessions change hands only under the manager's mutex,
        // so a reclaim never frees one that is being released.
        std::lock_guard lock(mutex_);
        session->SetLastActive(Now());
        // The object is not deleted at zero: it keeps its data for the next GetSession, until a
        // reclaim finds it marked or timed out.
        session->DecRef();
    } catch (...) {
    }
}

TVRQSessionMan& VRQSessionMan() {
    // Created once, on first use, and not destroyed at exit, so sessions released late in the
    // shutdown still find their manager.
    static TVRQSessionMan* manager = new TVRQSessionMan();
    return *manager;
}

void VRQ_SetCGIMode(bool flag) { SetNativeClassCgiMode(flag); }
bool VRQ_GetCGIMode() { return NativeClassCgiMode(); }
