// OLE::Sentry: initialises COM for the calling thread and undoes exactly what it did.
// It belongs to the thread that made it; destroy it there.
#pragma once

#include <cstdint>

#include "windows/ComApartment.h"

namespace OLE {

class Sentry {
  public:
    explicit Sentry(std::uint32_t model = Windows::COINIT_APARTMENTTHREADED);
    virtual ~Sentry();
    Sentry(const Sentry&) = delete;
    Sentry& operator=(const Sentry&) = delete;

    // One more initialisation; logs and returns the result. Never throws.
    virtual Windows::HRESULT initialize();
    // Undoes one initialisation that this guard owns.
    virtual void uninitializeOnce();
    virtual bool isInitialized() const;

    std::uint16_t count() const { return _count; }
    Windows::HRESULT result() const { return _result; }

  private:
    const char* modelName() const;

    std::uint16_t _count = 0;
    Windows::HRESULT _result = Windows::E_HANDLE;
    std::uint32_t _model;
};

}  // namespace OLE
