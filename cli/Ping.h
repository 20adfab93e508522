// The dead-man's-switch ping: a POST to URL/start, URL or URL/fail over verified HTTPS.
#pragma once

#include <string>

enum class PingKind { Start, Success, Failure };

// Sends the ping with body as its text; empty when the service took it (status 2xx),
// else what went wrong. Gives up after 10 seconds.
std::string SendPing(const std::string& url, PingKind kind, const std::string& body);
