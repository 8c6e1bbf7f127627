/*
 * Runs two pieces of Python source during registration, so that the coroutine wrappers are written
 * as async def instead of in C++. One script fills a new submodule with functions that take the
 * client as their first argument; the other adds to the main module a class that keeps its client
 * in self.c. Both go through Define, which turns a failed step into a printed line. The second
 * script reads Client while it runs, so Client must be registered before it, docstrings included.
 */
#include "module/embedded_scripts.h"

#include <pybind11/eval.h>

#include <exception>

namespace py = pybind11;

namespace pyvrq {

namespace {

// The coroutine functions of pyVRQ.async_util, run in the submodule's
// namespace.
constexpr const char* kAsyncUtilScript = R"PYVRQ(async def async_login(c):
	return await c.async_login()

async def async_logout(c):
	return await c.async_logout()

async def async_exec(c, *args, **kwargs):
	return await c.async_exec(*args, **kwargs)

async def async_call(c, *args, **kwargs):
	return await c.async_call(*args, **kwargs)

async def async_query(c, *args, **kwargs):
	return await c.async_query(*args, **kwargs)

async def async_admin(c, *args, **kwargs):
	return await c.async_admin(*args, **kwargs)

async def async_download_list(c, *args, **kwargs):
	return await c.async_download_list(*args, **kwargs)

async def async_download(c, *args, **kwargs):
	return await c.async_download(*args, **kwargs)

async def async_upload(c, *args, **kwargs):
	return await c.async_upload(*args, **kwargs)

async def async_remove(c, *args, **kwargs):
	return await c.async_remove(*args, **kwargs)
)PYVRQ";

// The class AsyncClient, run in the module's own namespace, so that Client
// is the module's class. Its exec, call and query carry the docstrings of
// Client's asynchronous twins.
constexpr const char* kAsyncClientScript = R"PYVRQ(def _client_doc(name, dropped=None):
	"""The docstring of Client's method name, naming AsyncClient; without
	the keyword parameter dropped in its signature line and its list."""
	def with_doc(member):
		doc = getattr(getattr(Client, name, None), "__doc__", None)
		if doc:
			doc = doc.replace("pyVRQ.Client", "pyVRQ.AsyncClient", 1)
			if dropped:
				doc = doc.replace(", %s: object = None" % dropped, "", 1)
				doc = "\n".join(line for line in doc.split("\n") if not line.startswith(dropped + ":"))
		member.__doc__ = doc
		return member
	return with_doc


class AsyncClient:
	def __init__(self, *args, **kw):
		if len(args) > 0:
			self.c = Client(*args, **kw)

	def task_list(self):
		return self.c.task_list()

	def task_cancel(self, t):
		return self.c.task_cancel(t)

	async def login(self):
		"""异步登录用户"""
		return await self.c.async_login()

	async def logout(self):
		"""异步注销用户"""
		return await self.c.async_logout()

	@_client_doc("async_exec")
	async def exec(self, *args, **kw):
		return await self.c.async_exec(*args, **kw)

	@_client_doc("async_call")
	async def call(self, *args, **kwargs):
		return await self.c.async_call(*args, **kwargs)

	@_client_doc("async_query", "cyclefilter")
	async def query(self, *args, **kwargs):
		return await self.c.async_query(*args, **kwargs)

	async def admin(self, *args, **kwargs):
		"""异步执行admin命令"""
		return await self.c.async_admin(*args, **kwargs)

	async def download_list(self, type, timeout=0):
		"""异步按指定的类型下载列表"""
		return await self.c.async_download_list(type, timeout)

	async def download(self, type, key, ver=0, timeout=0):
		"""异步下载指定数据"""
		return await self.c.async_download(type, key, ver, timeout)

	async def upload(self, type, key, data, timeout=0):
		"""异步上传数据"""
		return await self.c.async_upload(type, key, data, timeout)

	async def remove(self, type, key, timeout=0):
		"""异步删除数据"""
		return await self.c.async_remove(type, key, timeout)


del _client_doc
)PYVRQ";

// Runs a definition step; a failure is printed and passed over, so that
// the module imports without what the step defines.
template <class Step>
void Define(const char* failure, Step&& step) {
    // error_already_set has taken the Python error out of the interpreter by the time it is
    // caught, so none is pending when the message is printed below. What the step did before it
    // failed is not undone.
    try {
        step();
        return;
    } catch (const py::error_already_set&) {
    } catch (const std::exception&) {
    }
    try {
        py::print(failure);
    } catch (...) {
        // Standard output is gone; the import goes on.
    }
}

}  // namespace

void RegisterAsyncUtil(py::module_& m) {
    Define("can't define pyVRQ.async_util!", [&] {
        // Attached before the script runs, so the submodule remains, without the functions, if the
        // script does not compile.
        py::module_ util = m.def_submodule("async_util");
        // Given one dictionary, exec uses it for globals and locals alike, so each async def
        // becomes an attribute of the submodule.
        py::exec(kAsyncUtilScript, util.attr("__dict__"));
    });
}

void RegisterAsyncClient(py::module_& m) {
    // The decorators look Client up while the class body runs; without it a NameError ends the
    // script and AsyncClient stays undefined. For query, _client_doc cuts ", cyclefilter: object =
    // None" from the signature and drops lines starting with "cyclefilter:", so it depends on the
    // exact wording of Client's docstrings.
    Define("can't define pyVRQ.AsyncClient!", [&] { py::exec(kAsyncClientScript, m.attr("__dict__")); });
}

}  // namespace pyvrq
