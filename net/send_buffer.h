// shared_const_buffer: an immutable send buffer, cheap to copy, that is a
// buffer sequence of exactly one buffer for Asio's write operations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

class shared_const_buffer {
public:
    using value_type = boost::asio::const_buffer;
    using const_iterator = const boost::asio::const_buffer*;

    shared_const_buffer() : shared_const_buffer(std::vector<char>{}) {}
    // Copies the bytes.
    explicit shared_const_buffer(const std::string& text)
        : shared_const_buffer(std::vector<char>(text.begin(), text.end())) {}
    explicit shared_const_buffer(std::string_view bytes)
        : shared_const_buffer(std::vector<char>(bytes.begin(), bytes.end())) {}
    // Takes the bytes over.
    explicit shared_const_buffer(std::vector<char> bytes)
        : data(std::make_shared<std::vector<char>>(std::move(bytes))),
          buffer(data->empty() ? nullptr : data->data(), data->size()),
          length(data->size()) {}

    const_iterator begin() const { return &buffer; }
    const_iterator end() const { return &buffer + 1; }
    const char* bytes() const { return data->data(); }

    std::shared_ptr<std::vector<char>> data;
    boost::asio::const_buffer buffer;
    unsigned long length = 0;
    int reserved = 0;
};
