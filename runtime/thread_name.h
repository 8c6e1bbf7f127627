// Names of threads as the system shows them (/proc/<pid>/task/<tid>/comm).
// The system refuses names over 15 characters; the callers ignore the result,
// so a refused name leaves the thread unnamed.
#pragma once

#include "runtime/vrq_api.h"

// A boost::thread, which a C host only passes on.
#ifdef __cplusplus
namespace boost {
class thread;
}
typedef boost::thread VRQ_BoostThread;
#else
typedef struct VRQ_BoostThread VRQ_BoostThread;
#endif

VRQ_EXTERN_C_BEGIN

// pthread_setname_np on t's native handle: 0, or the error number.
VRQ_API int SetThreadName(VRQ_BoostThread* t, const char* name);
// The same for the calling thread.
VRQ_API int SetThisThreadName(const char* name);
// Always 0: threads are not told apart by number.
VRQ_API unsigned long get_boost_thread_id(VRQ_BoostThread* t);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// A thread known only by number is not renamed: does nothing and gives 0.
VRQ_API int SetThreadName(unsigned long id, const char* name);
#endif  // __cplusplus
