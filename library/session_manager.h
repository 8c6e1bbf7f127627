// User sessions: small INI documents that scripts served for web users keep
// between requests, each with an owner, a GUID id, a life time and a
// reference count, and the manager that creates, finds, marks and reclaims
// them.
//
// Two modes, chosen by the process-wide CGI flag at each operation:
// - memory mode: sessions live in the manager's maps, each over a private
//   TMemIniFile; a session released by its last script handle stays until a
//   reclaim finds it marked or expired.
// - CGI mode: every request may run in a new process, so each session's data
//   is the file <config home>Users/<user>/Sessions/<id>.ini and its
//   bookkeeping (handle counts, life times, last activity, deletion marks)
//   lives in <config home>VRSessionMan.INI; a session object lives only as
//   long as a script holds it.
//
// Names from scripts never reach a path or an INI section unchecked: user
// names that are empty, "." or "..", longer than 255 bytes, or hold '/',
// '\', a control character, '[', ']' or '=' are refused, and only GUID-form
// ids ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits) are
// accepted; the file reclaim skips entries that fail either test.
//
// Threads: any. Lock order: the manager's process lock (a named semaphore,
// CGI mode only, re-entrant per thread), then the manager's recursive mutex,
// then a session's recursive mutex. In CGI mode the manager takes its
// semaphore on its first operation; an operation whose semaphore cannot be
// opened or taken within the wait limit fails (null, nothing done). The
// mutexes are fork-safe (runtime/fork_safe_mutex.h): a forked child finds
// free those another thread held.
// Ends: the process-wide manager is never destroyed; a manager made by a
// caller destroys its sessions and closes its semaphore (it is not
// unlinked, since other processes may hold it).
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The process-wide CGI flag that chooses the sessions' mode.
VRQ_API void VRQ_SetCGIMode(bool flag);
VRQ_API bool VRQ_GetCGIMode(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore.h>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/fork_safe_mutex.h"

class TIniFile;
class TStringList;
class TVRQSessionMan;

// A lock shared between processes: a POSIX named semaphore with an initial
// count of 1, re-entrant for the thread that holds it. A hold is the
// process's that took it: in a forked child no thread holds it, not even
// the one that forked holding it (the parent still does, and posts it),
// nor one that the C library started with the thread id of the holder.
class CProcessMutex {
public:
    // Opens (creating) the semaphore of name; a name the system cannot take
    // whole is replaced by its first 200 characters and an MD5 of the rest.
    explicit CProcessMutex(const std::string& name);
    ~CProcessMutex();
    CProcessMutex(const CProcessMutex&) = delete;
    CProcessMutex& operator=(const CProcessMutex&) = delete;

    bool IsOpen() const { return sem_ != SEM_FAILED; }
    // Waits at most WaitLimitMs (retaking on the holding thread only counts);
    // false when the semaphore is not open or the wait fails or times out.
    bool Lock();
    // False when this thread does not hold the lock or the post fails.
    bool UnLock();

    // The name as given, cut to 63 characters.
    const char* Name() const { return name_; }
    // The name the semaphore was opened under.
    const std::string& SystemName() const { return systemName_; }
    static std::string SystemNameOf(const std::string& name);

    // How long Lock waits for another holder (milliseconds, default 30 000).
    static void SetWaitLimitMs(int64_t ms);
    static int64_t WaitLimitMs();

private:
    sem_t* sem_ = SEM_FAILED;
    char name_[64] = {};
    std::string systemName_;
    // The holder, and the fork generation (runtime/fork_generation.h) it
    // took the lock in: stored before the holder, and so read after it.
    std::atomic<std::thread::id> owner_{};
    std::atomic<std::uint64_t> ownerGeneration_{0};
    int depth_ = 0;  // touched only by the owner

    // The calling thread holds the lock in this process.
    bool HeldHere() const;
};

// Holds a process mutex for a scope; with a null mutex it holds nothing and
// is held. held() is false when the lock could not be taken.
class GuardCProcessMutex {
public:
    VRQ_INLINE_API explicit GuardCProcessMutex(CProcessMutex* mutex) : mutex_(mutex), held_(!mutex || mutex->Lock()) {}
    VRQ_INLINE_API ~GuardCProcessMutex() {
        if (mutex_ && held_) mutex_->UnLock();
    }
    GuardCProcessMutex(const GuardCProcessMutex&) = delete;
    GuardCProcessMutex& operator=(const GuardCProcessMutex&) = delete;
    bool held() const { return held_; }

private:
    CProcessMutex* mutex_;
    bool held_;
};

// One session.
class TVRQSession {
public:
    // cgi: the store is a TIniFile on path (its directory created);
    // otherwise a private TMemIniFile. LastActive is the manager's now.
    TVRQSession(TVRQSessionMan* manager, const std::string& path, bool cgi, CProcessMutex* processMutex);
    ~TVRQSession();
    TVRQSession(const TVRQSession&) = delete;
    TVRQSession& operator=(const TVRQSession&) = delete;

    void AddRef();
    // Drops one reference; in CGI mode the last one decreases the session's
    // handle count in VRSessionMan.INI. Returns the references left.
    int DecRef();
    void SetLastActive(double t);
    void SetLiveSeconds(int64_t n);
    void UpdateTime();
    void SetRefs(int n);
    void SetEmpty();
    VRQ_INLINE_API bool IsEmpty() const { return empty_.load(); }
    // Refs 0 and marked for deletion or inactive for longer than
    // LiveSeconds.
    bool Expired() const;

    double LastActive() const { return lastActive_.load(); }
    int LiveSeconds() const { return liveSeconds_.load(); }
    int Refs() const { return refs_.load(); }
    const std::string& UserId() const { return userId_; }
    const std::string& SessionId() const { return sessionId_; }
    bool Cgi() const { return cgi_; }
    TIniFile* Store() const { return store_.get(); }
    TVRQSessionMan* Manager() const { return manager_; }
    CProcessMutex* ProcessMutex() const { return processMutex_; }
    ForkSafeRecursiveMutex& Mutex() { return mutex_; }

private:
    friend class TVRQSessionMan;

    TVRQSessionMan* manager_;
    std::unique_ptr<TIniFile> store_;
    bool cgi_;
    std::atomic<double> lastActive_{0};
    std::atomic<int> liveSeconds_{300};
    std::string userId_;
    std::string sessionId_;
    std::atomic<int> refs_{0};
    ForkSafeRecursiveMutex mutex_;
    CProcessMutex* processMutex_;
    std::atomic<bool> empty_{false};
};

// A session as TVRQSessionMan::GetSessions copied it.
struct TVRQSessionInfo {
    std::string UserId;
    std::string SessionId;
    double LastActive = 0;
    int LiveSeconds = 0;
    int Refs = 0;
    bool Empty = false;
};

class TVRQSessionMan {
public:
    using SessionInfoMap = std::map<std::string, TVRQSessionInfo>;

    using Clock = double (*)();

    // semaphoreName: the CGI-mode semaphore's name; empty takes
    // "VRSessionMan" and the configuration home in hexadecimal.
    explicit TVRQSessionMan(std::string semaphoreName = {});
    ~TVRQSessionMan();
    TVRQSessionMan(const TVRQSessionMan&) = delete;
    TVRQSessionMan& operator=(const TVRQSessionMan&) = delete;

    // A new session held once, or null: a refused user name, maxSessions
    // (as an unsigned 64-bit number) not above the user's session count, or
    // a store that cannot be made.
    TVRQSession* NewSession(const char* user, int64_t maxSessions);
    // The live session of that id, or with a null or empty id the user's
    // first live one, held once more; null when none or a name is refused.
    TVRQSession* GetSession(const char* user, const char* id);
    // Marks one session, or with a null or empty id the user's sessions (CGI
    // mode: the first listed one), for deletion, then reclaims.
    void DeleteSession(const char* user, const char* id);
    // Clears list and fills it with the users that have sessions; false
    // when the process lock could not be taken.
    bool OnlineUser(TStringList* list);
    // Clears list and fills it with the user's live session ids.
    bool OnlineSession(const char* user, TStringList* list);
    // Destroys released sessions that are marked or expired (at most every
    // 300 seconds unless forced); in CGI mode also drops their entries in
    // VRSessionMan.INI and their files (at most every 30 seconds).
    void Reclaim(bool force);
    // A script handle let go of the session: records the time and drops one
    // reference (a CGI-mode session is destroyed at 0).
    void Release(TVRQSession* session);

    // The number of sessions in the maps (memory mode).
    std::size_t SessionCount(const char* user);
    // A copy of the user's sessions by id as they are now (memory mode),
    // made under the manager's mutex: later changes and reclaims leave it
    // as it is. nullopt when the maps hold none of the user's sessions (so
    // always in CGI mode) or the name is refused.
    std::optional<SessionInfoMap> GetSessions(const char* user);

    double Now() const { return clock_.load()(); }
    // The clock of the manager and its sessions; null restores the system's.
    void SetClock(Clock clock);

    // <config home>VRSessionMan.INI and <config home>Users/<user>/Sessions/.
    static std::string IniPath();
    static std::string SessionDir(std::string_view user);

    static bool ValidUserName(std::string_view user);
    static bool ValidSessionId(std::string_view id);
    static std::string FoldUser(std::string_view user);

private:
    using IdMap = std::map<std::string, TVRQSession*>;
    class Operation;  // the locks of one operation

    // The semaphore for an operation in CGI mode (opened on first use);
    // null in memory mode. *failed is set when CGI mode has none.
    CProcessMutex* ProcessMutexFor(bool cgi, bool* failed);
    std::string NewId(const std::function<bool(const std::string&)>& used);
    TVRQSession* NewSessionLocked(const std::string& user, int64_t maxSessions, bool cgi, CProcessMutex* pm);
    TVRQSession* GetSessionLocked(const std::string& user, const std::string& id, bool cgi, CProcessMutex* pm);
    void ReclaimMemory(bool force);
    void ReclaimFiles(bool force);

    std::map<std::string, std::unique_ptr<IdMap>> users_;
    double lastCheck_ = 0;
    ForkSafeRecursiveMutex mutex_;
    ForkSafeMutex processMutexGuard_;  // guards processMutex_ while it is opened
    std::unique_ptr<CProcessMutex> processMutex_;
    std::string semaphoreName_;
    std::atomic<Clock> clock_;
};

// The process-wide manager (never destroyed).
TVRQSessionMan& VRQSessionMan();
#endif  // __cplusplus
