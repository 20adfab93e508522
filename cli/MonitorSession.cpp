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
#include "cli/SavedRun.h"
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
    const std::string tooOld =
        SavedRunAgeProblem(record, _options.monitor.maxAgeSeconds, std::time(nullptr));
    if (!tooOld.empty()) {
        _record.problem = tooOld;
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
    Verdict verdict = JudgeRun(_record, monitor.thresholds, written);
    if (!writeOutput(monitor.prometheusTextfile, PrometheusMetrics(_record, verdict))) {
        verdict = JudgeRun(_record, monitor.thresholds, false);
    }
    // The ping's kind is taken before the JSON file is written: a JSON file that cannot be
    // written changes what is printed and the exit status, not the ping.
    const bool runSucceeded = verdict.exitStatus == 0;
    if (!writeOutput(monitor.jsonFile, JsonReport(_record, verdict.exitStatus))) {
        verdict = JudgeRun(_record, monitor.thresholds, false);
    }
    const std::string summary = print(verdict, fresh);
    if (fresh) {
        ping(runSucceeded, summary);
    }
    return exitStatus(verdict);
}

bool MonitorSession::writeOutput(const std::string& path, const std::string& contents) {
    if (path.empty() || _unwritable.contains(path)) {
        return true;
    }
    try {
        WriteFileAtomically(path, contents, 0644);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "velmora-check: unable to write '" << path << "': " << e.what() << "\n";
        return false;
    }
}

std::string MonitorSession::print(const Verdict& verdict, bool fresh) {
    const int decimals = _record.precise ? 3 : 2;
    std::string summary = verdict.summary;
    switch (_options.monitor.format) {
        case ReportFormat::Text:
            // A run stopped part way still shows what it found; the problem went to stderr.
            if (_record.problem.empty() || !_record.results.empty()) {
                if (!fresh && !_options.quiet) {
                    std::cout << _record.transcript;
                }
                std::cout << (_options.quiet ? "" : "\n")
                          << ResultsTable(_record.results, decimals);
            }
            break;
        case ReportFormat::Json:
            std::cout << JsonReport(_record, verdict.exitStatus);
            break;
        case ReportFormat::Nagios:
            summary = NagiosLine(_record, verdict, _options.monitor.thresholds);
            std::cout << summary;
            break;
    }
    std::cout.flush();
    return summary;
}

void MonitorSession::ping(bool success, const std::string& summary) {
    const std::string& url = _options.monitor.pingUrl;
    if (url.empty()) {
        return;
    }
    const std::string body =
        summary + (summary.back() == '\n' ? "" : "\n") +
        (_record.results.empty() ? "" : ResultsTable(_record.results, _record.precise ? 3 : 2));
    const std::string problem =
        SendPing(url, success ? PingKind::Success : PingKind::Failure, body);
    if (!problem.empty()) {
        std::cerr << "velmora-check: " << problem << "\n";
    }
}

int MonitorSession::exitStatus(const Verdict& verdict) const {
    return _options.monitor.format == ReportFormat::Nagios ? static_cast<int>(verdict.state)
                                                           : verdict.exitStatus;
}
