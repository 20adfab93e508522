// Per-thread COM apartment bookkeeping: the layer has no COM, but code written for it
// (OLE::Sentry) keeps its contract: the first initialisation of a thread answers S_OK, a
// repeat S_FALSE, the other model RPC_E_CHANGED_MODE; each success needs one
// uninitialisation.
#pragma once

#include <cstdint>

namespace Windows {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

enum : std::uint32_t { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

HRESULT CoInitializeEx(std::uint32_t model);
void CoUninitialize();
void CoFreeUnusedLibraries();
// How many initialisations of the calling thread are not yet undone.
int CoInitializeCount();

}  // namespace Windows
