// Frees a malloc'd buffer when it goes out of scope.
#pragma once

#include <cstdlib>

class MallocSentry {
  public:
    explicit MallocSentry(void* buffer = nullptr) : _buffer(buffer) {}
    ~MallocSentry() { std::free(_buffer); }
    MallocSentry(const MallocSentry&) = delete;
    MallocSentry& operator=(const MallocSentry&) = delete;

    void* get() const { return _buffer; }
    // Frees now and nulls the pointer, so the destructor's later free of null does nothing.
    void release() {
        std::free(_buffer);
        _buffer = nullptr;
    }
    // Hands the buffer back without freeing it; the caller then owns it and must free it.
    void* detach() {
        void* const buffer = _buffer;
        _buffer = nullptr;
        return buffer;
    }

  private:
    void* _buffer;
};
