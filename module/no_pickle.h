// Classes whose objects stand for something alive (a session, a pending
// request) and so cannot be pickled or copied. pybind11's default reduction
// would build a bare instance at pickle protocols 0 and 1, which aborts the
// process; these classes answer every protocol, copy.copy and copy.deepcopy
// with TypeError "cannot pickle 'Client' object" instead.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

// Adds __reduce_ex__ and __reduce__ that refuse, to the bound class cls.
void RefusePickling(pybind11::handle cls);

}  // namespace pyvrq
