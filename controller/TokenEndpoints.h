// Addresses and ids of the access-token flow: the Dropbox authorisation page, the relay that
// keeps the token Dropbox hands out, and the id under which the relay keeps it.
#pragma once

#include <cstddef>
#include <string>

namespace Velmora {

// The domain name the user knows the Dropbox web site by, for messages.
constexpr const char* kDropboxWebDomain = "www.dropbox.com";

// Base URLs without a trailing "/": the process's Dropbox web site (dropbox/Endpoints.h) and
// the public relay unless VELMORA_RELAY_URL says otherwise.
std::string DropboxWebUrl();
std::string RelayUrl();
// The client id of the program's Dropbox app, a build setting.
const char* DropboxAppKey();

// The system's host name; empty when it gives none.
std::string LocalHostName();
// bytes random bytes from the system's random source as lower-case hex; throws
// Brisvane::Error when the source fails.
std::string RandomHex(std::size_t bytes);
// hostName + "-" + localTime ("YYYY/MM/DD hh:mm:ss") with every "/", " " and ":" turned
// into "-", then "-" + randomPart, which makes the id unguessable.
std::string AuthorizationId(const std::string& hostName, const std::string& localTime,
                            const std::string& randomPart);
// A fresh id: this host, the local time now and 128 random bits.
std::string NewAuthorizationId();

// The authorisation page with the app key, the relay's redirect address and id as state.
std::string AuthorizeUrl(const std::string& id);
// The relay's lookup address for id.
std::string LookupUrl(const std::string& id);

}  // namespace Velmora
