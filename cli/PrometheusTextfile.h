// The run in the Prometheus text format for node-exporter's textfile collector.
#pragma once

#include <string>

#include "cli/RunRecord.h"
#include "cli/Verdict.h"

// velmora_sync_test_success and velmora_sync_test_duration_seconds per test,
// velmora_run_success, velmora_run_duration_seconds and velmora_last_run_timestamp_seconds.
std::string PrometheusMetrics(const RunRecord& record, const Verdict& verdict);
