// shared_const_buffer: an immutable send buffer, cheap to copy, that is a
// buffer sequence of exactly one buffer for Asio's write operations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "runtime/vrq_api.h"

class shared_const_buffer {
public:
    using value_type = boost::asio::const_buffer;
    using const_iterator = const boost::asio::const_buffer*;

    shared_const_buffer() : shared_const_buffer(std::string()) {}
    // Takes the bytes over: a packet built in a string is neither copied
    // nor allocated again.
    explicit shared_const_buffer(std::string&& bytes) : shared_const_buffer(Own(std::move(bytes))) {}
    explicit shared_const_buffer(std::vector<char> bytes) : shared_const_buffer(Own(std::move(bytes))) {}
    // Copies the bytes.
    VRQ_INLINE_API explicit shared_const_buffer(const std::string& text) : shared_const_buffer(std::string(text)) {}
    explicit shared_const_buffer(std::string_view bytes) : shared_const_buffer(std::string(bytes)) {}

    const_iterator begin() const { return &buffer; }
    const_iterator end() const { return &buffer + 1; }
    const char* bytes() const { return static_cast<const char*>(buffer.data()); }

    // Keeps the bytes alive; copies share it.
    std::shared_ptr<const void> data;
    boost::asio::const_buffer buffer;
    unsigned long length = 0;
    int reserved = 0;

private:
    template <class Block>
    static std::shared_ptr<const Block> Own(Block&& block) {
        return std::make_shared<const Block>(std::move(block));
    }
    template <class Block>
    explicit shared_const_buffer(const std::shared_ptr<const Block>& block)
        : data(block), buffer(block->empty() ? nullptr : block->data(), block->size()), length(block->size()) {}
};
