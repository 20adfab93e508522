// The engine's test fixture: the whole engine on a fake clock against dropbox-sim, whose
// client syncs only when the engine sleeps, so a run takes a fraction of a second.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tester/DropboxTest.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/tester/FakeEngineClock.h"

class EngineTest : public testing::Test {
  protected:
    EngineTest() : _sim({true, 60000, {"--client-paused"}}) {
        ::setenv("TMP", _temp.path().c_str(), 1);
        SetTempDirectory("");
        _sim.control("client/sync");  // brings the app folder down
        _clock.afterSleep = [this] {
            _clock.now += _stepOverheadMs;
            if (_syncing) {
                _sim.control("client/sync");
            }
            if (_interruptAfterSleeps > 0 && --_interruptAfterSleeps == 0) {
                _interrupted = true;
                _sleepsAtInterrupt = _clock.sleeps.size();
            }
        };
        _test.setRunId("r7k2");
        _test.runFailed.connect([this] { ++_runFailed; });
        _test.resultAdded.connect([this](const TestResult& result) {
            _resultNames.push_back(result.name);
            if (onResult) {
                onResult(result);
            }
        });
    }
    ~EngineTest() override {
        ::unsetenv("TMP");
        SetTempDirectory("");
    }

    void run() { _test.run(&_interrupted); }

    // The transcript's messages without their time stamps; checks every stamp's form.
    std::vector<std::string> lines() const {
        static const std::regex stamped(R"(^\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] (.*)$)");
        std::vector<std::string> messages;
        std::istringstream in(_test.transcript());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
            messages.push_back(match[1]);
        }
        return messages;
    }
    // The fake clock's start, 1800000000 s, in the time zone set below.
    static std::string folderName() { return "Test_2027-01-15_08-00-00_r7k2"; }
    int metadataRequests() const {
        std::string log;
        _sim.control("requests", "{}", &log);
        int count = 0;
        for (const auto& entry : nlohmann::json::parse(log)) {
            count += entry["path"] == "/2/files/get_metadata" ? 1 : 0;
        }
        return count;
    }

    // The local time of the fake clock is fixed by the time zone.
    struct UtcZone {
        UtcZone() { ::tzset(); }
        testing_support::ScopedEnv zone{"TZ", "UTC"};
    };
    struct ZoneReset {
        ~ZoneReset() { ::tzset(); }
    };
    ZoneReset _zoneReset;  // re-reads the zone after _utc has put TZ back
    UtcZone _utc;
    testing_support::TempDir _temp;
    testing_support::DropboxSimFixture _sim;
    FakeEngineClock _clock;
    DropboxTest _test{_sim.localFolder(), _sim.token(), &_clock};
    std::atomic<bool> _interrupted{false};
    bool _syncing = true;
    int _interruptAfterSleeps = 0;
    int _stepOverheadMs = 0;
    std::size_t _sleepsAtInterrupt = 0;
    int _runFailed = 0;
    std::vector<std::string> _resultNames;
    std::function<void(const TestResult&)> onResult;
};
