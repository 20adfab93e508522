#include "cli/MonitorSession.h"

#include <ctime>
#include <iostream>
#include <utility>

#include "cli/AtomicFile.h"
#include "cli/JsonReport.h"
#include "cli/NagiosReport.h"
#include "cli/Ping.h"
#include "cli/PrometheusTextfile.h"
#include "cli/ResultsReport.h"
#include "tester/DropboxTest.h"

MonitorSession::MonitorSession(const CheckOptions& options)
    : _options(options), _started(std::chrono::steady_clock::now()) {
    _record.version = VELMORA_VERSION;
    _record.startTime = std::time(nullptr);
    _record.folder = options.dropboxFolder;
    if (!_options.monitor.pingUrl.empty()) {
        const std::string problem = SendPing(_options.monitor.pingUrl, PingKind::Start, "");
        if (!problem.empty()) {
            std::cerr << "velmora-check: " << problem << "\n";
        }
    }
}

bool MonitorSession::streamsTranscript() const {
    return _options.monitor.format == ReportFormat::Text && !_options.quiet;
}

int MonitorSession::notCarriedOut(const std::string& problem) {
    std::cerr << problem << "\n";
    _record.problem = problem;
    return report(true, true);
}

std::optional<int> MonitorSession::checkOutputs() {
    std::string firstProblem;
    for (const std::string* path :
         {&_options.csvFile, &_options.transcriptFile, &_options.monitor.prometheusTextfile,
          &_options.monitor.jsonFile}) {
        const std::string problem = path->empty() ? "" : OutputPathProblem(*path);
        if (!problem.empty()) {
            _unwritable.insert(*path);
            if (firstProblem.empty()) {
                firstProblem = problem;
            }
        }
    }
    if (firstProblem.empty()) {
        return std::nullopt;
    }
    return notCarriedOut("velmora-check: cannot write results: " + firstProblem);
}

int MonitorSession::finish(const DropboxTest& test, bool runFailed, bool written,
                           const std::string& problem) {
    _record.results = test.results();
    _record.transcript = test.transcript();
    _record.runFailed = runFailed;
    _record.problem = problem;
    _record.precise = _options.precise;
    if (!problem.empty()) {
        std::cerr << "velmora-check: " << problem << "\n";
    }
    return report(written, true);
}

int MonitorSession::replay(const RunRecord& record) {
    _record = record;
    const std::int64_t age = std::time(nullptr) - record.endTime;
    if (_options.monitor.maxAgeSeconds &&
        static_cast<double>(age) > *_options.monitor.maxAgeSeconds) {
        _record.problem = "the last run ended " + std::to_string(age) + " s ago (" +
                          IsoTimeUtc(record.endTime) + "), longer than --max-age allows";
        std::cerr << "velmora-check: " << _record.problem << "\n";
    }
    return report(true, false);
}

int MonitorSession::report(bool written, bool fresh) {
    if (fresh) {
        _record.endTime = std::time(nullptr);
        _record.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - _started).count();
    }
    const MonitorOptions& monitor = _options.monitor;
    if (!monitor.prometheusTextfile.empty() && !_unwritable.contains(monitor.prometheusTextfile)) {
        try {
            WriteFileAtomically(monitor.prometheusTextfile, PrometheusMetrics(_record), 0644);
        } catch (const std::exception& e) {
            std::cerr << "velmora-check: unable to write '" << monitor.prometheusTextfile
                      << "': " << e.what() << "\n";
            written = false;
        }
    }
    const int plainStatus = written ? PlainExitStatus(_record) : 2;
    if (!monitor.jsonFile.empty() && !_unwritable.contains(monitor.jsonFile)) {
        try {
            WriteFileAtomically(monitor.jsonFile, JsonReport(_record, plainStatus), 0644);
        } catch (const std::exception& e) {
            std::cerr << "velmora-check: unable to write '" << monitor.jsonFile << "': " << e.what()
                      << "\n";
            written = false;
        }
    }
    int status = written ? plainStatus : 2;
    std::string summary = RunSummary(_record);
    switch (monitor.format) {
        case ReportFormat::Text:
            // A run stopped part way still shows what it found; the problem went to stderr.
            if (_record.problem.empty() || !_record.results.empty()) {
                if (!fresh && !_options.quiet) {
                    std::cout << _record.transcript;
                }
                std::cout << (_options.quiet ? "" : "\n")
                          << ResultsTable(_record.results, _record.precise ? 3 : 2);
            }
            break;
        case ReportFormat::Json:
            std::cout << JsonReport(_record, status);
            break;
        case ReportFormat::Nagios: {
            NagiosReport nagios = MakeNagiosReport(_record, monitor.thresholds);
            if (!written && nagios.state != NagiosState::Critical) {
                // The run's files are part of what was asked for: without them the probe
                // did not do its job.
                // The measurements stand all the same: the perfdata is kept.
                nagios.state = NagiosState::Unknown;
                std::string line =
                    NagiosUnknownLine("an output file could not be written; " + summary);
                line.pop_back();
                nagios.line = line + nagios.line.substr(nagios.line.find(" | "));
            }
            std::cout << nagios.line;
            status = static_cast<int>(nagios.state);
            summary = nagios.line;
            break;
        }
    }
    std::cout.flush();
    if (fresh && !monitor.pingUrl.empty()) {
        const std::string body =
            summary + (summary.back() == '\n' ? "" : "\n") +
            (_record.results.empty() ? "" : ResultsTable(_record.results, _record.precise ? 3 : 2));
        const std::string problem = SendPing(
            monitor.pingUrl, plainStatus == 0 ? PingKind::Success : PingKind::Failure, body);
        if (!problem.empty()) {
            std::cerr << "velmora-check: " << problem << "\n";
        }
    }
    return status;
}
