// Where converted bytes go: a file (files.h), or memory in the tests and
// fuzzers. The writers of every format take one.
#pragma once

#include <cstddef>
#include <vector>

struct ByteSink {
    virtual void Write(const void* bytes, std::size_t count) = 0;

protected:
    ~ByteSink() = default;
};

struct MemorySink final : ByteSink {
    void Write(const void* data, std::size_t count) override
    {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + count);
    }
    std::vector<unsigned char> bytes;
};
