// Scope guards of the runtime: each gives back what it holds when its scope
// ends, also when an exception passes. A value cell, a heap block, a stream
// handle, a graph record, or holds on tables, matrices and global-cache
// entries.
#pragma once

#include <cstdint>

#include "runtime/lobject.h"

// Releases a cell at scope end: the content and the cell itself
// (VRQ_FreeObj) with freeCell, else only the content. A null cell is skipped.
class GuardTObject {
public:
    GuardTObject(VRQ_State* L, TObject* cell, bool freeCell) : L_(L), cell_(cell), freeCell_(freeCell) {}
    ~GuardTObject();
    GuardTObject(const GuardTObject&) = delete;
    GuardTObject& operator=(const GuardTObject&) = delete;

private:
    VRQ_State* L_;
    TObject* cell_;
    bool freeCell_;
};

// VRQ_Free of a block at scope end.
class GuardFree {
public:
    explicit GuardFree(void* block) : block_(block) {}
    ~GuardFree();
    GuardFree(const GuardFree&) = delete;
    GuardFree& operator=(const GuardFree&) = delete;

private:
    void* block_;
};

// VRQ_Free of whatever block *slot holds at scope end.
class GuardFreePtr {
public:
    explicit GuardFreePtr(void** slot) : slot_(slot) {}
    ~GuardFreePtr();
    GuardFreePtr(const GuardFreePtr&) = delete;
    GuardFreePtr& operator=(const GuardFreePtr&) = delete;

private:
    void** slot_;
};

// VRQ_DelStrm of a stream handle at scope end.
class GuardVRQStream {
public:
    explicit GuardVRQStream(void* handle) : handle_(handle) {}
    ~GuardVRQStream();
    GuardVRQStream(const GuardVRQStream&) = delete;
    GuardVRQStream& operator=(const GuardVRQStream&) = delete;

private:
    void* handle_;
};

// Frees a graph (or, with big, a graph group) record at scope end.
class GuardGraph {
public:
    GuardGraph(void* record, VRQ_State* L, bool big) : record_(record), L_(L), big_(big ? 1 : 0) {}
    ~GuardGraph();
    GuardGraph(const GuardGraph&) = delete;
    GuardGraph& operator=(const GuardGraph&) = delete;

private:
    void* record_;
    VRQ_State* L_;
    uint8_t big_;
};

// Kinds of object a hold can be taken on.
enum VRQ_GuardType : int32_t {
    GUARD_TABLE = 5,         // Hash
    GUARD_MATRIX = 17,       // TMatrix
    GUARD_GLOBALCACHE = 26,  // VRGlobalCache
};

// One hold on a table, matrix or global-cache entry. It does nothing by
// itself: its owner calls lock and release.
class GuardHashValue {
public:
    GuardHashValue() = default;
    GuardHashValue(void* object, int type, bool lock) { set(object, type, lock); }

    void set(void* object, int type, bool lock) {
        object_ = object;
        type_ = type;
        lock_ = lock ? 1 : 0;
    }
    // Sets the lock flag and raises the lock count of a table or matrix.
    void guard();
    // Clears the lock flag and lowers that count.
    void unguard();
    // Takes the hold: a table or matrix owned by L gets one more holder (and
    // with the lock flag one more lock); a global-cache entry one more
    // reference of L. Objects of other states, and null, are left alone.
    void lock(VRQ_State* L);
    // Gives the hold back; a table or matrix whose last holder this was is
    // released.
    void release(VRQ_State* L);

    void* object() const { return object_; }
    int type() const { return type_; }
    bool locked() const { return lock_ != 0; }

private:
    void* object_ = nullptr;
    int32_t type_ = 0;
    uint8_t lock_ = 0;
};

// A hold taken at construction and given back at scope end.
class GuardHash {
public:
    GuardHash(VRQ_State* L, void* object, int type, bool lock);
    ~GuardHash();
    GuardHash(const GuardHash&) = delete;
    GuardHash& operator=(const GuardHash&) = delete;

private:
    VRQ_State* L_;
    GuardHashValue hold_;
};

// A growing list of holds, given back in order at scope end.
class GuardHashs {
public:
    // Room for capacity holds (at least 1 is expected).
    GuardHashs(VRQ_State* L, int capacity);
    ~GuardHashs();
    GuardHashs(const GuardHashs&) = delete;
    GuardHashs& operator=(const GuardHashs&) = delete;

    // Appends a hold and takes it; a full list doubles its room first. When
    // no room can be had VRQ_EXC_ALLOC is thrown and no hold is taken.
    void Add(void* object, int type, bool lock);

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }

private:
    VRQ_State* L_;
    int32_t capacity_;
    int32_t count_ = 0;
    GuardHashValue* entries_ = nullptr;
};
