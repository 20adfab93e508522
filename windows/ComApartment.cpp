/*
 * Keeps one counter and one model per thread in thread-local storage, so threads never see each
 * other's state; CoInitializeEx and CoUninitialize move the counter and CoInitializeCount reads
 * it.
 */
#include "windows/ComApartment.h"

namespace Windows {

namespace {

struct Apartment {
    int count = 0;
    std::uint32_t model = COINIT_MULTITHREADED;
};

Apartment& ThreadApartment() {
    thread_local Apartment apartment;
    return apartment;
}

}  // namespace

HRESULT CoInitializeEx(std::uint32_t model) {
    Apartment& apartment = ThreadApartment();
    // The first call fixes the model: STA then STA gives S_OK with count 1, then S_FALSE with
    // count 2; MTA afterwards gets RPC_E_CHANGED_MODE and the count stays 2.
    if (apartment.count == 0) {
        apartment.model = model;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    ++apartment.count;
    return S_FALSE;
}

void CoUninitialize() {
    Apartment& apartment = ThreadApartment();
    // Calls at zero are ignored, so the count never goes negative; once back at zero the next
    // CoInitializeEx may choose another model.
    if (apartment.count > 0) {
        --apartment.count;
    }
}

void CoFreeUnusedLibraries() {}

int CoInitializeCount() {
    return ThreadApartment().count;
}

}  // namespace Windows
