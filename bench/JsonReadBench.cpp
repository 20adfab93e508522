// JsonRead with the query "{'error_summary'" on typical Dropbox replies, against a full parse
// with RapidJSON and with nlohmann/json picking the same member. Reports the time and the
// heap allocations each makes per reply ("allocs" counter).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "dropbox/JsonReader.h"

// Runs a Google Benchmark that compares three ways to read the error_summary member of a reply, by
// time and by heap allocations per reply. malloc, calloc and realloc are replaced by versions that
// count into g_allocations and then call glibc's __libc_ functions. Run reads the counter before
// and after its timed loop and reports the difference averaged over iterations. The argument 0, 1
// or 2 picks the reply, and each pick returns the string's length, or -1 when the member is
// missing or is not a string.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {
// Relaxed increments are enough because only the total is read, and no other data is ordered by
// it.
std::atomic<long> g_allocations{0};
}

// Every heap allocation of the process goes through these (operator new included).
extern "C" void* malloc(std::size_t size) {
    // Only acquisitions are counted: free is not wrapped, and a realloc counts once even when it
    // resizes in place.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

namespace {

const std::string kNotFound =
    R"({"error_summary": "path/not_found/...", "error": {".tag": "path", "path": {".tag": "not_found"}}})";
const std::string kConflict =
    R"({"error_summary": "path/conflict/file/.", "error": {".tag": "path", "reason": {".tag": "conflict", "conflict": {".tag": "file"}}, "upload_session_id": "pid_upload_session:ABCDEFGHIJ"}})";

// A large metadata reply: a folder listing of 200 entries, with no error_summary.
std::string LargeMetadata() {
    // Builds the text by concatenation, which allocates, but Reply builds it only once.
    std::string text = R"({"entries": [)";
    for (int i = 0; i < 200; ++i) {
        text += (i ? ", " : "");
        text +=
            R"({".tag": "file", "name": "file)" + std::to_string(i) +
            R"(.txt", "path_lower": "/test_1/file)" + std::to_string(i) +
            R"(.txt", "path_display": "/Test_1/file)" + std::to_string(i) +
            R"(.txt", "id": "id:a4ayc_80_OEAAAAAAAAAXw", "client_modified": "2026-12-12T10:00:00Z", "server_modified": "2026-12-12T10:00:01Z", "rev": "a1c10ce0dd78", "size": 5, "is_downloadable": true, "content_hash": "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"})";
    }
    text +=
        R"(], "cursor": "ZtkX9_EHj3x7PMkVuFIhwKYXEpwpLwyxp9vMKomUhllil9q7eWiAu", "has_more": false})";
    return text;
}

const std::string& Reply(int which) {
    // Built on the first call and kept; Run calls Reply before it reads the counter, so building
    // the large reply is never counted.
    static const std::string large = LargeMetadata();
    return which == 0 ? kNotFound : which == 1 ? kConflict : large;
}

template <typename Pick>
void Run(benchmark::State& state, Pick pick) {
    const std::string& reply = Reply(static_cast<int>(state.range(0)));
    // Every allocation the process makes between this load and the one below counts, including any
    // the benchmark loop itself makes.
    const long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pick(reply));
    }
    // kAvgIterations divides the total by the iteration count, so 3000 allocations over 1000
    // iterations shows 3.
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
    // Bytes processed is iterations times the reply length, so the rates of small and large
    // replies can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(reply.size()));
}

void BM_JsonRead(benchmark::State& state) {
    Run(state, [](const std::string& reply) {
        JsonElement element;
        JsonRead(reply.c_str(), "{'error_summary'", element);
        // Returns the length only when JsonRead filled element with a string, matching what the
        // other two picks return.
        return element.type == JsonString ? element.length : -1;
    });
}

void BM_RapidJson(benchmark::State& state) {
    Run(state, [](const std::string& reply) {
        rapidjson::Document document;
        // Parses the whole reply into a DOM; input that fails to parse, or whose root is not an
        // object, gives -1.
        document.Parse(reply.c_str());
        if (!document.IsObject()) {
            return -1;
        }
        const auto member = document.FindMember("error_summary");
        return member != document.MemberEnd() && member->value.IsString()
                   ? static_cast<int>(member->value.GetStringLength())
                   : -1;
    });
}

void BM_NlohmannJson(benchmark::State& state) {
    Run(state, [](const std::string& reply) {
        // With no callback and exceptions turned off, invalid JSON yields a discarded value
        // instead of throwing, and is_object rejects it.
        const auto document = nlohmann::json::parse(reply, nullptr, false);
        if (!document.is_object()) {
            return -1;
        }
        const auto member = document.find("error_summary");
        return member != document.end() && member->is_string()
                   ? static_cast<int>(member->get_ref<const std::string&>().size())
                   : -1;
    });
}

}  // namespace

// Argument: 0 a not-found error, 1 a conflict error, 2 a large metadata reply.
BENCHMARK(BM_JsonRead)->DenseRange(0, 2);
BENCHMARK(BM_RapidJson)->DenseRange(0, 2);
BENCHMARK(BM_NlohmannJson)->DenseRange(0, 2);

// Supplies main, which reads the benchmark flags and runs all nine registered cases.
BENCHMARK_MAIN();
