#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/KernelObjects.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "windows/ProcessLookup.h"

using namespace testing_support;

namespace {

std::string CopyOfSleep(const TempDir& dir, const std::string& name) {
    std::filesystem::copy_file("/bin/sleep", dir.file(name));
    return dir.file(name);
}

// A copy of sleep under the given name, running for a minute.
struct NamedProcess {
    NamedProcess(const TempDir& dir, const std::string& name)
        : process({CopyOfSleep(dir, name), "60"}, {}) {
        // Give the new process a moment to replace the spawning copy of us.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ChildProcess process;
};

}  // namespace

TEST(FindProcess, MatchesTheShortNameOrTheExecutableIgnoringCase) {
    TempDir dir;
    NamedProcess shortName(dir, "VelmoraProbe");
    NamedProcess longName(dir, "velmora-probe-with-a-long-name");

    Windows::DWORD id = 0;
    Windows::HANDLE handle = Windows::FindProcess("velmoraprobe", &id);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(id, 0U);
    EXPECT_EQ(Windows::WaitForObject(handle, 0), Windows::WAIT_TIMEOUT) << "still running";
    shortName.process.signal(SIGKILL);
    shortName.process.wait();
    EXPECT_EQ(Windows::WaitForObject(handle, 0), Windows::WAIT_OBJECT_0) << "ended";
    EXPECT_TRUE(Windows::CloseHandle(handle));

    // The kernel keeps 15 characters of a long name; the executable's name decides.
    handle = Windows::FindProcess("VELMORA-PROBE-WITH-A-LONG-NAME", &id);
    EXPECT_NE(handle, nullptr);
    Windows::CloseHandle(handle);
    Windows::DWORD untouched = 77;
    EXPECT_EQ(Windows::FindProcess("velmora-probe-w", &untouched), nullptr);
    EXPECT_EQ(Windows::FindProcess("velmora-absent", &untouched), nullptr);
    EXPECT_EQ(Windows::FindProcess("", &untouched), nullptr);
    EXPECT_EQ(untouched, 77U);
}
