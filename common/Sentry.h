// Scope guards over a single handle-like value, and an owning pointer vector.
#pragma once

#include <functional>
#include <vector>

namespace Brisvane {

// Frees its value (through the per-type free) when destroyed, while it owns it.
template <typename T>
class Sentry {
  public:
    explicit Sentry(T value = T{}, bool owns = true) : _owns(owns), _value(value) {}
    Sentry(const Sentry&) = delete;
    Sentry& operator=(const Sentry&) = delete;

    // Frees the value now and clears it.
    virtual void release() {
        if (_value != T{}) {
            free(_value);
        }
        _value = T{};
    }
    // How a value of this guard is freed.
    virtual void free(T value) = 0;
    // Derived guards call releaseOnDestruction() from their destructor: a base destructor
    // cannot reach the derived free.
    virtual ~Sentry() = default;
    // Clears the value without freeing it; the caller keeps it.
    virtual T detach() {
        const T value = _value;
        _value = T{};
        return value;
    }
    virtual T forget() { return detach(); }

    T get() const { return _value; }
    bool owns() const { return _owns; }
    void reset(T value) {
        release();
        _value = value;
    }

  protected:
    void releaseOnDestruction() {
        if (_owns && _value != T{}) {
            release();
        }
    }

  private:
    bool _owns;
    T _value;
};

// Owns one object; freed with the given deleter, else delete.
template <typename T>
class MemorySentry final : public Sentry<T*> {
  public:
    explicit MemorySentry(T* value = nullptr, std::function<void(T*)> deleter = {})
        : Sentry<T*>(value), _deleter(std::move(deleter)) {}
    ~MemorySentry() override { this->releaseOnDestruction(); }
    void free(T* value) override {
        if (_deleter) {
            _deleter(value);
        } else {
            delete value;
        }
    }

  private:
    std::function<void(T*)> _deleter;
};

// Owns an array allocated with new[].
template <typename T>
class ArrayMemorySentry final : public Sentry<T*> {
  public:
    explicit ArrayMemorySentry(T* value = nullptr) : Sentry<T*>(value) {}
    ~ArrayMemorySentry() override { this->releaseOnDestruction(); }
    void free(T* value) override { delete[] value; }
};

// A vector that owns its pointers; each is freed with the given deleter, else delete.
template <typename T>
class ptr_vector : public std::vector<T*> {
  public:
    explicit ptr_vector(std::function<void(T*)> deleter = {}) : _deleter(std::move(deleter)) {}
    ptr_vector(const ptr_vector&) = delete;
    ptr_vector& operator=(const ptr_vector&) = delete;
    ~ptr_vector() { clear(); }

    void clear() {
        for (T* element : *this) {
            if (_deleter) {
                _deleter(element);
            } else {
                delete element;
            }
        }
        std::vector<T*>::clear();
    }

  private:
    std::function<void(T*)> _deleter;
};

}  // namespace Brisvane
