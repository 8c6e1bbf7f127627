// An embedded interpreter for the client's tests, started once for the whole
// program, and helpers that build value streams by hand and show Python
// objects as their repr.
#pragma once

#include <pybind11/embed.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/server_requests/server_requests.h"

namespace py = pybind11;

// The repr of an object: types, values and dict order in one text.
inline std::string Repr(const py::handle& o) { return py::repr(o).cast<std::string>(); }

// A Python expression's value.
inline py::object Eval(const std::string& expr) { return py::eval(expr); }

// A value stream written field by field.
class StreamBytes {
public:
    StreamBytes& U8(uint8_t v) { return Raw(&v, 1); }
    StreamBytes& I32(int32_t v) { return Raw(&v, 4); }
    StreamBytes& U32(uint32_t v) { return Raw(&v, 4); }
    StreamBytes& I64(int64_t v) { return Raw(&v, 8); }
    StreamBytes& F64(double v) { return Raw(&v, 8); }
    StreamBytes& Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    StreamBytes& Raw(std::string_view s) { return Raw(s.data(), s.size()); }
    StreamBytes& Append(const StreamBytes& other) {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }

    // Tagged values.
    StreamBytes& Int(int32_t v) { return U8(0).I32(v); }
    StreamBytes& Real(double v) { return U8(1).F64(v); }
    StreamBytes& Int64(int64_t v) { return U8(20).I64(v); }
    StreamBytes& Nil() { return U8(10); }
    // A text of tag 2 (or 6), GBK bytes as given, with its NUL.
    StreamBytes& Text(std::string_view s, uint8_t tag = 2) {
        return U8(tag).I32(static_cast<int32_t>(s.size())).Raw(s).U8(0);
    }
    StreamBytes& Wide(std::u16string_view s) {
        U8(24).I32(static_cast<int32_t>(s.size()));
        for (char16_t c : s) Raw(&c, 2);
        return Raw("\0\0", 2);
    }
    StreamBytes& Binary(std::string_view s) { return U8(11).I32(static_cast<int32_t>(s.size())).Raw(s); }
    // A table header: its tag and pair count; the pairs follow.
    StreamBytes& Table(int32_t pairs) { return U8(5).I32(pairs); }

    std::size_t size() const { return bytes.size(); }
    const uint8_t* data() const { return bytes.data(); }

    std::vector<uint8_t> bytes;
};

// Starts the interpreter before the first test and ends it after the last.
class PythonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { interpreter_ = new py::scoped_interpreter(); }
    void TearDown() override {
        // As the module's exit hook does: a server-request worker still
        // inside Python code (a desk closed while it ran) ends before the
        // interpreter does.
        StopServerRequestWorkers();
        delete interpreter_;
        interpreter_ = nullptr;
    }

private:
    py::scoped_interpreter* interpreter_ = nullptr;
};
