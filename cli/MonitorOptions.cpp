/*
 * Supplies the monitoring entries of velmora-check's option table and the checks around them. Each
 * entry's lambda validates its value and writes into the MonitorOptions passed in, which must
 * outlive the parse because the entries hold references to it. CheckMonitorOptions then judges the
 * options together once parsing is done. NagiosRequested runs on the raw arguments before any
 * parsing, and the two text functions feed --help and --version.
 */
#include "cli/MonitorOptions.h"

#include <charconv>
#include <cmath>

#include "dropbox/Endpoints.h"

namespace {

// from_chars must consume the whole text and accepts no leading plus sign or unit: "1e3" gives
// 1000, while "", "+5", "5s", "-1", "inf" and "nan" are refused and value stays unchanged.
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
    if (!Dropbox::IsHttpsUrl(url)) {
        *error = "option '--ping-url' needs an https:// URL";
        return false;
    }
    // The cast lets bytes above 127 pass, while space, every control byte and DEL are refused.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '#' || c == '?') {
            *error = "the --ping-url URL must not contain spaces, control characters, '?' or '#'";
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<OptionEntry> MonitorOptionEntries(MonitorOptions& options) {
    // A number of seconds, 0 or more, for the option called `name`.
    auto seconds = [](const char* name, auto& target) {
        return [name, &target](const std::string& value, std::string& problem) {
            double parsed = 0.0;
            if (!ParseSeconds(value, parsed)) {
                problem =
                    std::string("option '") + name + "' needs a number of seconds (0 or more)";
                return false;
            }
            target = parsed;
            return true;
        };
    };
    return {
        {"format", '\0', "FORMAT",
         "text (the default), json (one JSON document) or nagios (one plugin status line with "
         "perfdata)",
         [&options](const std::string& value, std::string& problem) {
             // Only these exact lowercase words are taken, so "JSON" is refused.
             if (value != "text" && value != "json" && value != "nagios") {
                 problem = "option '--format' takes text, json or nagios";
                 return false;
             }
             options.format = value == "text"   ? ReportFormat::Text
                              : value == "json" ? ReportFormat::Json
                                                : ReportFormat::Nagios;
             return true;
         }},
        {"warning", 'w', "SECONDS", "with --format nagios: WARNING when a test took longer",
         seconds("--warning", options.thresholds.warning)},
        {"critical", 'c', "SECONDS", "with --format nagios: CRITICAL when a test took longer",
         seconds("--critical", options.thresholds.critical)},
        {"prometheus-textfile", '\0', "FILE",
         "write the results as Prometheus metrics to FILE, replaced atomically (for "
         "node-exporter's textfile collector)",
         TakeText(options.prometheusTextfile)},
        {"ping-url", '\0', "URL",
         "ping URL/start when the run begins, URL on success and URL/fail on failure, with the "
         "summary as the body (https only; a failed ping is reported but changes no result)",
         [&options](const std::string& value, std::string& problem) {
             if (!UsablePingUrl(value, &problem)) {
                 return false;
             }
             options.pingUrl = Dropbox::WithoutTrailingSlashes(value);
             return true;
         }},
        {"json-file", '\0', "FILE", "also write the JSON document to FILE, replaced atomically",
         TakeText(options.jsonFile)},
        {"from-json", '\0', "FILE",
         "report a run saved with --json-file (or --format json) again, in the format asked "
         "for, instead of running the tests",
         TakeText(options.fromJson)},
        {"max-age", '\0', "SECONDS",
         "with --from-json: a saved run that ended longer ago counts as not carried out (the "
         "timer that runs the tests stopped)",
         seconds("--max-age", options.maxAgeSeconds)},
        {"timeout", 't', "SECONDS",
         "stop a run that has not ended after SECONDS (default 240, at most 86400) and report "
         "it as not carried out",
         [&options](const std::string& value, std::string& problem) {
             double parsed = 0.0;
             // This range is narrower than the other seconds options: 0 and 0.5 are refused, as is
             // anything above 86400.
             if (!ParseSeconds(value, parsed) || parsed < 1.0 || parsed > 86400.0) {
                 problem = "option '--timeout' needs a number of seconds from 1 to 86400";
                 return false;
             }
             options.runTimeoutSeconds = parsed;
             return true;
         }},
    };
}

bool CheckMonitorOptions(const MonitorOptions& options, std::string* error) {
    const NagiosThresholds& limits = options.thresholds;
    // Equal thresholds are allowed: -w 30 -c 30 passes, but -w 40 -c 30 does not.
    if (limits.warning && limits.critical && *limits.warning > *limits.critical) {
        *error = "the --warning threshold must not be above the --critical one";
        return false;
    }
    // Because this runs after parsing, --format may come before or after -w and -c.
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
    // Only the exact forms "--format=nagios" and "--format nagios" count, and the scan does not
    // know which arguments are values of other options.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--format=nagios" ||
            (arguments[i] == "--format" && i + 1 < arguments.size() &&
             arguments[i + 1] == "nagios")) {
            return true;
        }
    }
    return false;
}

// Printed after the option sections, as the table's closingText.
std::string MonitorClosingText() {
    return R"(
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
    // VELMORA_VERSION is a string macro joined after the program name.
    return std::string("velmora-check ") + VELMORA_VERSION + "\n";
}
