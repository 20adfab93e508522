// The dead-man's-switch ping: a POST to URL/start, URL or URL/fail over verified HTTPS.
#pragma once

#include <string>

enum class PingKind { Start, Success, Failure };

// Sends the ping with body as its text; empty when the service took it (status 2xx, whatever
// it answers), else what went wrong. Gives up after 10 seconds. The URL is a secret (its id,
// maybe a user and password): what is said about the ping shows its scheme and host only.
std::string SendPing(const std::string& url, PingKind kind, const std::string& body);
// "https://hc-ping.example" for "https://user:pass@hc-ping.example:443/SECRET".
std::string PingOrigin(const std::string& url);
