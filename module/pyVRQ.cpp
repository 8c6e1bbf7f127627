// The pyVRQ extension module: its init function, the exec step and the
// registration that defines the Python API in one fixed order.
#include <pybind11/pybind11.h>

#include <atomic>

#include "client/fork_handlers.h"
#include "client/network_threads.h"
#include "client/convert/pandas_handles.h"
#include "client/convert/py_dates.h"
#include "documents/spreadsheet/excel_registration.h"
#include "module/awaitable_class.h"
#include "module/batch_classes.h"
#include "module/client_class.h"
#include "module/const_submodule.h"
#include "module/data_directory.h"
#include "module/embedded_scripts.h"
#include "module/module_functions.h"
#include "module/python_version.h"
#include "module/result_class.h"
#include "module/testing_submodule.h"

namespace py = pybind11;

namespace {

constexpr const char* kCompiledVersion = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);
constexpr const char* kModuleDoc = "VRQ语言的Python接口";

// The hook stops the network threads when the interpreter exits. A failed
// import leaves the module unregistered and may be retried; the hook still
// goes in only once.
void RegisterAtexitHook() {
    static std::atomic<bool> registered{false};
    if (registered.load()) return;
    // The hook's doc is the signature line of a function of no name,
    // "() -> None"; its name stays, so that Python's report of an exception
    // raised in it at exit names it. The flags go back when this scope ends.
    py::options signatureLine;
    signatureLine.enable_user_defined_docstrings().disable_function_signatures();
    // Ctrl-C while it waits for a server request's procedure ends the wait
    // and raises here.
    py::cpp_function hook([] {
        shutdown_ios(false);
        if (PyErr_Occurred()) throw py::error_already_set();
    }, py::name("shutdown_ios"), py::doc("() -> None\n"));
    py::module_::import("atexit").attr("register")(hook);
    registered.store(true);
}

// pandas is optional: without it util::DataFrame is None and only the
// DataFrame features are missing. Its NaT is kept for the converter, which
// sends it as nil, and its Timestamp for the date conversions, which check
// its year.
void LoadPandas() {
    try {
        py::module_ pandas = py::module_::import("pandas");
        util::pandas() = pandas;
        util::DataFrame() = pandas.attr("DataFrame");
        util::Timestamp() = py::getattr(pandas, "Timestamp", py::object());
        util::NaT() = py::getattr(pandas, "NaT", py::object());
    } catch (py::error_already_set&) {
        util::DataFrame() = py::none();
    }
}

void pybind11_init_pyVRQ(py::module_& m) {
    // First of all: code 1 of the import/export registry is the in-process
    // spreadsheet handler for the life of the process.
    VRQ_RegisterExcelImpExpNoWrap();
    pyvrq::SetDataDirectory();
    RegisterAtexitHook();
    InstallForkHandlers();
    // Saves pybind11's option flags and restores them on every way out.
    py::options savedOptions;
    m.attr("__doc__") = kModuleDoc;
    pyvrq::RegisterModuleFunctions(m);
    pyvrq::RegisterClient(m);
    pyvrq::RegisterResultClass(m);
    pyvrq::RegisterBatchClasses(m);
    pyvrq::RegisterConst(m);
    pyvrq::enable_async(m);
    util::LoadDatetimeApi();
    pyvrq::RegisterAsyncUtil(m);
    pyvrq::RegisterAsyncClient(m);
    LoadPandas();
    pyvrq::RegisterTestingSubmodule(m);
}

int pybind11_exec_pyVRQ(PyObject* pm) {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(pm);
        // A re-import after removal from sys.modules gets the module that the
        // create slot found completed; it is registered already.
        if (!py::detail::get_cached_module(m.attr("__spec__").attr("name"))) {
            pybind11_init_pyVRQ(m);
            py::detail::cache_completed_module(m);
        }
        return 0;
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return -1;
}

}  // namespace

PYBIND11_PLUGIN_IMPL(pyVRQ) {
    const char* runtimeVersion = Py_GetVersion();
    if (!pyvrq::PythonVersionMatches(runtimeVersion, kCompiledVersion)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                     "incompatible: %s.",
                     kCompiledVersion, runtimeVersion);
        return nullptr;
    }
    try {
        py::detail::ensure_internals();
        static py::detail::slots_array slots = py::detail::init_slots(
            &pybind11_exec_pyVRQ, py::mod_gil_not_used(), py::multiple_interpreters::not_supported());
        static PyModuleDef def{
            /* m_base */ PyModuleDef_HEAD_INIT,
            /* m_name */ "pyVRQ",
            /* m_doc */ nullptr,
            /* m_size */ 0,
            /* m_methods */ nullptr,
            /* m_slots */ slots.data(),
            /* m_traverse */ nullptr,
            /* m_clear */ nullptr,
            /* m_free */ nullptr,
        };
        return PyModuleDef_Init(&def);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}
