/*
 * Looks up catalogue entries by shown name with a linear scan of the five-entry table. It checks
 * at compile time that each entry sits at the index of its enum value, so indexing the table by
 * enum is sound.
 */
#include "tester/TestCatalogue.h"

// The table's order is the enum's: CatalogueEntry indexes by it.
static_assert([] {
    for (std::size_t i = 0; i < kSyncTests.size(); ++i) {
        if (static_cast<std::size_t>(kSyncTests[i].test) != i) {
            return false;
        }
    }
    return true;
}());

const SyncTestEntry* FindSyncTest(const std::string& name) {
    for (const SyncTestEntry& entry : kSyncTests) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

const char* TestDescription(const std::string& name) {
    const SyncTestEntry* entry = FindSyncTest(name);
    return entry != nullptr ? entry->description : "";
}
