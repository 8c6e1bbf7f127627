// Names of threads as the system shows them (/proc/<pid>/task/<tid>/comm).
// The system refuses names over 15 characters; the callers ignore the result,
// so a refused name leaves the thread unnamed.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
namespace boost {
class thread;
}
#endif

VRQ_EXTERN_C_BEGIN

#ifdef __cplusplus
// pthread_setname_np on t's native handle: 0, or the error number.
VRQ_API int SetThreadName(boost::thread* t, const char* name);
#endif
// The same for the calling thread.
VRQ_API int SetThisThreadName(const char* name);
#ifdef __cplusplus
// Always 0: threads are not told apart by number.
VRQ_API unsigned long get_boost_thread_id(boost::thread* t);
#endif

VRQ_EXTERN_C_END

#ifdef __cplusplus
// A thread known only by number is not renamed: does nothing and gives 0.
VRQ_API int SetThreadName(unsigned long id, const char* name);
#endif  // __cplusplus
