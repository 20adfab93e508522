#include "cli/MonitorOptions.h"

#include <charconv>
#include <cmath>

#include "common/Text.h"

namespace {

bool ParseSeconds(const std::string& text, double& value) {
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed) ||
        parsed < 0.0) {
        return false;
    }
    value = parsed;
    return true;
}

// The messages name the option, never its value: a ping URL carries the check's secret id.
bool UsablePingUrl(const std::string& url, std::string* error) {
    if (FindNoCase(url, "https://") != 0 || url.size() <= 8) {
        *error = "option '--ping-url' needs an https:// URL";
        return false;
    }
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '#' || c == '?') {
            *error = "the --ping-url URL must not contain spaces, control characters, '?' or '#'";
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsMonitorOption(const std::string& name) {
    return name == "--format" || name == "--warning" || name == "--critical" ||
           name == "--prometheus-textfile" || name == "--ping-url" || name == "--from-json" ||
           name == "--json-file" || name == "--max-age" || name == "--timeout";
}

bool SetMonitorOption(MonitorOptions& options, const std::string& name, const std::string& value,
                      std::string* error) {
    if (name == "--format") {
        if (value == "text" || value == "json" || value == "nagios") {
            options.format = value == "text"   ? ReportFormat::Text
                             : value == "json" ? ReportFormat::Json
                                               : ReportFormat::Nagios;
            return true;
        }
        *error = "option '--format' takes text, json or nagios";
        return false;
    }
    if (name == "--warning" || name == "--critical" || name == "--max-age") {
        double seconds = 0.0;
        if (!ParseSeconds(value, seconds)) {
            *error = "option '" + name + "' needs a number of seconds (0 or more)";
            return false;
        }
        (name == "--warning"    ? options.thresholds.warning
         : name == "--critical" ? options.thresholds.critical
                                : options.maxAgeSeconds) = seconds;
        return true;
    }
    if (name == "--timeout") {
        double seconds = 0.0;
        if (!ParseSeconds(value, seconds) || seconds < 1.0 || seconds > 86400.0) {
            *error = "option '--timeout' needs a number of seconds from 1 to 86400";
            return false;
        }
        options.runTimeoutSeconds = seconds;
        return true;
    }
    if (name == "--ping-url") {
        if (!UsablePingUrl(value, error)) {
            return false;
        }
        options.pingUrl = value;
        while (options.pingUrl.back() == '/') {
            options.pingUrl.pop_back();
        }
        return true;
    }
    (name == "--prometheus-textfile" ? options.prometheusTextfile
     : name == "--json-file"         ? options.jsonFile
                                     : options.fromJson) = value;
    return true;
}

bool CheckMonitorOptions(const MonitorOptions& options, std::string* error) {
    const NagiosThresholds& limits = options.thresholds;
    if (limits.warning && limits.critical && *limits.warning > *limits.critical) {
        *error = "the --warning threshold must not be above the --critical one";
        return false;
    }
    if ((limits.warning || limits.critical) && options.format != ReportFormat::Nagios) {
        *error = "--warning and --critical apply to --format nagios only";
        return false;
    }
    if (options.maxAgeSeconds && options.fromJson.empty()) {
        *error = "--max-age applies to --from-json only";
        return false;
    }
    if (!options.fromJson.empty() && !options.pingUrl.empty()) {
        *error = "--ping-url reports a run as it happens; it cannot be used with --from-json";
        return false;
    }
    return true;
}

bool NagiosRequested(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--format=nagios" ||
            (arguments[i] == "--format" && i + 1 < arguments.size() &&
             arguments[i + 1] == "nagios")) {
            return true;
        }
    }
    return false;
}

std::string MonitorHelpText() {
    return R"(
Monitoring options:
  --format FORMAT      text (the default), json (one JSON document) or nagios
                       (one plugin status line with perfdata)
  --warning SECONDS    with --format nagios: WARNING when a test took longer
  --critical SECONDS   with --format nagios: CRITICAL when a test took longer
  --prometheus-textfile FILE
                       write the results as Prometheus metrics to FILE,
                       replaced atomically (for node-exporter's textfile
                       collector)
  --ping-url URL       ping URL/start when the run begins, URL on success and
                       URL/fail on failure, with the summary as the body
                       (https only; a failed ping is reported but changes no
                       result)
  --json-file FILE     also write the JSON document to FILE, replaced
                       atomically
  --from-json FILE     report a run saved with --json-file (or --format json)
                       again, in the format asked for, instead of running the
                       tests
  --max-age SECONDS    with --from-json: a saved run that ended longer ago
                       counts as not carried out (the timer that runs the
                       tests stopped)
  --timeout SECONDS    stop a run that has not ended after SECONDS (default
                       240) and report it as not carried out
  --version            show the version

With --format nagios the exit status follows the plugin conventions: 0 OK (all
five passed within the thresholds), 1 WARNING, 2 CRITICAL (a test failed or
took longer than --critical), 3 UNKNOWN (the run could not be carried out, a
test could not be judged, or bad options).

Lasting access:
  velmora-check authorize
                       authorise velmora-check once (OAuth with PKCE); it
                       keeps a refresh token in the keyring, or where none is
                       reachable in the file (mode 0600)
                       $XDG_CONFIG_HOME/Brisvane/velmora-check.token
                       and later runs without a token use it
)";
}

std::string VersionText() {
    return std::string("velmora-check ") + VELMORA_VERSION + "\n";
}
