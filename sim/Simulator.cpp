#include "sim/Simulator.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Sim {

namespace {

const char* const kPlainText = "text/plain; charset=utf-8";
const char* const kCorsHack = "text/plain; charset=dropbox-cors-hack";

void Answer(httplib::Response& response, const RouteResult& result, const std::string& route) {
    response.status = result.status;
    const std::string body = result.status == 400
                                 ? "Error in call to API function \"" + route + "\": " + result.body
                                 : result.body;
    response.set_content(body, result.contentType.c_str());
}

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(length);
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && size > 0; ++it) {
        --size;
    }
    out.resize(size);
    return out;
}

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title></head><body>" + body + "</body></html>\n";
}

}  // namespace

Simulator::Simulator(const SimOptions& options)
    : _options(options),
      _store(options.root + "/cloud", options.appFolder),
      _tokens(options.codeLifetimeSeconds) {
    for (const std::string& token : options.tokens) {
        _tokens.add(token, options.tokenLifetimeSeconds);
    }
    _server = std::make_unique<httplib::SSLServer>(options.certificateFile.c_str(),
                                                   options.keyFile.c_str());
    if (!_server->is_valid()) {
        throw std::runtime_error("cannot use the certificate '" + options.certificateFile +
                                 "' and key '" + options.keyFile + "'");
    }
    // Answers go out in several small writes; without this each waits for a delayed ACK.
    _server->set_tcp_nodelay(true);
    if (!options.clientDirectory.empty()) {
        _client = std::make_unique<SyncClient>(_store, options.clientDirectory, options);
    }
    addApiRoutes();
    addOAuthRoutes();
    addControlRoutes();

    _server->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            const auto fault = _faults.take(request.path);
            if (!fault) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (fault->stallMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->stallMs));
            }
            if (fault->drop) {
                // Headers promise a body that never comes: the connection closes mid-answer.
                response.set_content_provider(
                    1024, "application/json",
                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return httplib::Server::HandlerResponse::Handled;
            }
            if (fault->status == 0) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            response.status = fault->status;
            if (fault->status == 429) {
                response.set_header("Retry-After", "1");
            }
            response.set_content(fault->body, fault->contentType.c_str());
            return httplib::Server::HandlerResponse::Handled;
        });
    _server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (request.path.rfind("/control/", 0) == 0) {
            return;
        }
        Json entry;
        entry["method"] = request.method;
        entry["path"] = request.path;
        entry["status"] = response.status;
        const std::string authorization = request.get_header_value("Authorization");
        const auto space = authorization.find(' ');
        entry["authorization"] =
            space == std::string::npos
                ? MaskToken(authorization)
                : authorization.substr(0, space + 1) + MaskToken(authorization.substr(space + 1));
        entry["content_type"] = request.get_header_value("Content-Type");
        entry["api_arg"] = request.get_header_value("Dropbox-API-Arg");
        entry["body"] = request.path.rfind("/2/", 0) == 0 && request.path != "/2/files/upload"
                            ? request.body
                            : std::string();
        entry["body_size"] = request.body.size();
        _log.add(std::move(entry));
    });
}

Simulator::~Simulator() = default;

int Simulator::bind() {
    _port = _options.port == 0
                ? _server->bind_to_any_port(_options.host)
                : (_server->bind_to_port(_options.host, _options.port) ? _options.port : -1);
    if (_port <= 0) {
        throw std::runtime_error("cannot listen on " + _options.host + ":" +
                                 std::to_string(_options.port));
    }
    return _port;
}

void Simulator::serve() {
    if (_client) {
        _client->start();
    }
    _server->listen_after_bind();
}

void Simulator::stop() {
    _server->stop();
    if (_client) {
        _client->stop();
    }
}

std::string Simulator::baseUrl() const {
    const std::string host = _options.host == "127.0.0.1" ? "localhost" : _options.host;
    return "https://" + host + ":" + std::to_string(_port);
}

void Simulator::addApiRoutes() {
    // Checks the bearer token; answers and returns false when it is not good.
    auto authorize = [this](const httplib::Request& request, httplib::Response& response,
                            const std::string& route) {
        std::string value = request.get_header_value("Authorization");
        if (value.empty() && request.has_param("authorization")) {
            value = request.get_param_value("authorization");
        }
        if (value.empty()) {
            Answer(response,
                   {400,
                    "Must provide HTTP header \"Authorization\" or URL parameter "
                    "\"authorization\".",
                    kPlainText},
                   route);
            return false;
        }
        if (value.rfind("Bearer ", 0) != 0 || value.size() == 7) {
            Answer(response,
                   {400,
                    "Invalid authorization value in HTTP header \"Authorization\": \"" + value +
                        "\".  Expecting \"Bearer <oauth2-access-token>\".",
                    kPlainText},
                   route);
            return false;
        }
        const TokenStore::Check check = _tokens.check(value.substr(7));
        if (check == TokenStore::Check::Valid) {
            return true;
        }
        const bool expired = check == TokenStore::Check::Expired;
        const std::string tag = expired ? "expired_access_token" : "invalid_access_token";
        response.set_header("WWW-Authenticate", "Bearer realm=\"Dropbox-API\"");
        Answer(response, {401, ErrorBody(tag + (expired ? "/." : "/.."), Json{{".tag", tag}})},
               route);
        return false;
    };

    auto rpc = [this, authorize](const std::string& route,
                                 RouteResult (CloudStore::*operation)(const Json&)) {
        _server->Post("/2/" + route, [this, authorize, route, operation](
                                         const httplib::Request& request,
                                         httplib::Response& response) {
            if (!authorize(request, response, route)) {
                return;
            }
            const std::string type = request.get_header_value("Content-Type");
            if (type.rfind("application/json", 0) != 0 && type != kCorsHack) {
                Answer(response,
                       {400,
                        "Bad HTTP \"Content-Type\" header: \"" + type +
                            "\".  Expecting one of \"application/json\", \"" + kCorsHack + "\".",
                        kPlainText},
                       route);
                return;
            }
            const Json argument = Json::parse(request.body, nullptr, false);
            if (argument.is_discarded()) {
                Answer(response, {400, "request body: could not decode input as JSON", kPlainText},
                       route);
                return;
            }
            Answer(response, (_store.*operation)(argument), route);
        });
    };
    rpc("files/delete_v2", &CloudStore::deletePath);
    rpc("files/get_metadata", &CloudStore::getMetadata);

    _server->Post("/2/files/upload", [this, authorize](const httplib::Request& request,
                                                       httplib::Response& response) {
        const std::string route = "files/upload";
        if (!authorize(request, response, route)) {
            return;
        }
        const std::string type = request.get_header_value("Content-Type");
        if (type != "application/octet-stream" && type != kCorsHack) {
            Answer(
                response,
                {400,
                 "Bad HTTP \"Content-Type\" header: \"" + type +
                     "\".  Expecting one of \"application/octet-stream\", \"" + kCorsHack + "\".",
                 kPlainText},
                route);
            return;
        }
        std::string text = request.get_header_value("Dropbox-API-Arg");
        if (text.empty() && request.has_param("arg")) {
            text = request.get_param_value("arg");
        }
        const Json argument = Json::parse(text, nullptr, false);
        if (argument.is_discarded()) {
            Answer(response,
                   {400, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON",
                    kPlainText},
                   route);
            return;
        }
        Answer(response, _store.upload(argument, request.body), route);
    });
}

void Simulator::addOAuthRoutes() {
    auto redirectAllowed = [this](const std::string& uri) {
        for (const std::string& registered : _options.redirectUris) {
            if (registered == uri) {
                return true;
            }
        }
        return false;
    };
    // Checks client and redirect; answers with an error page and returns false when bad.
    auto checkClient = [this, redirectAllowed](const httplib::Request& request,
                                               httplib::Response& response) {
        const std::string clientId = request.get_param_value("client_id");
        if (clientId != _options.appKey) {
            response.status = 400;
            response.set_content(
                Page("Error (400)", "<h1>Error (400)</h1><p>Invalid client_id: \"" +
                                        HtmlEscape(clientId) + "\".</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        const std::string redirect = request.get_param_value("redirect_uri");
        if (!redirect.empty() && !redirectAllowed(redirect)) {
            response.status = 400;
            response.set_content(
                Page("Error (400)",
                     "<h1>Error (400)</h1><p>Invalid redirect_uri. It must exactly match one of "
                     "the redirect URIs you've pre-configured for your app (including the "
                     "path).</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        if (request.get_param_value("response_type") != "code") {
            response.status = 400;
            response.set_content(
                Page("Error (400)", "<h1>Error (400)</h1><p>Unsupported response_type.</p>"),
                "text/html; charset=utf-8");
            return false;
        }
        return true;
    };
    auto finish = [this](const httplib::Request& request, httplib::Response& response,
                         bool allowed) {
        const std::string redirect = request.get_param_value("redirect_uri");
        const std::string state = request.get_param_value("state");
        if (redirect.empty()) {
            // Without a redirect URI the code is shown for the user to copy.
            const std::string code = _tokens.issueCode("");
            response.set_content(
                Page("Dropbox", allowed ? "<p>Your access code:</p><code>" + code + "</code>"
                                        : "<p>Access denied.</p>"),
                "text/html; charset=utf-8");
            return;
        }
        const char separator = redirect.find('?') == std::string::npos ? '?' : '&';
        std::string location = redirect + separator;
        if (allowed) {
            location += "code=" + httplib::detail::encode_query_param(_tokens.issueCode(redirect));
        } else {
            location += "error=access_denied&error_description=" +
                        httplib::detail::encode_query_param(
                            "The user chose not to give your app "
                            "access to their Dropbox account.");
        }
        location += "&state=" + httplib::detail::encode_query_param(state);
        response.set_redirect(location, 302);
    };

    _server->Get("/oauth2/authorize", [this, checkClient, finish](const httplib::Request& request,
                                                                  httplib::Response& response) {
        if (!checkClient(request, response)) {
            return;
        }
        if (_options.autoApprove) {
            finish(request, response, true);
            return;
        }
        std::string hidden;
        for (const char* name : {"client_id", "redirect_uri", "response_type", "state"}) {
            hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                      HtmlEscape(request.get_param_value(name)) + "\">";
        }
        response.set_content(
            Page("API Request Authorization - Dropbox",
                 "<h1>Velmora would like access to its own folder, Apps &gt; Velmora, inside "
                 "your Dropbox.</h1><form method=\"post\" action=\"/oauth2/authorize\">" +
                     hidden +
                     "<button type=\"submit\" name=\"decision\" value=\"deny\">Cancel</button>"
                     "<button type=\"submit\" name=\"decision\" value=\"allow\" "
                     "id=\"allow\">Allow</button></form>"),
            "text/html; charset=utf-8");
    });
    _server->Post("/oauth2/authorize", [checkClient, finish](const httplib::Request& request,
                                                             httplib::Response& response) {
        if (checkClient(request, response)) {
            finish(request, response, request.get_param_value("decision") == "allow");
        }
    });

    _server->Post(
        "/oauth2/token", [this](const httplib::Request& request, httplib::Response& response) {
            auto fail = [&response](const std::string& error, const std::string& description) {
                response.status = 400;
                Json body{{"error", error}};
                if (!description.empty()) {
                    body["error_description"] = description;
                }
                response.set_content(DumpDropboxStyle(body), "application/json");
            };
            std::string clientId = request.get_param_value("client_id");
            std::string secret = request.get_param_value("client_secret");
            const std::string basic = request.get_header_value("Authorization");
            if (basic.rfind("Basic ", 0) == 0) {
                const std::string decoded = Base64Decode(basic.substr(6));
                const auto colon = decoded.find(':');
                if (colon != std::string::npos) {
                    clientId = decoded.substr(0, colon);
                    secret = decoded.substr(colon + 1);
                }
            }
            if (clientId != _options.appKey || secret != _options.appSecret) {
                fail("invalid_client: Invalid client_id or client_secret", "");
                return;
            }
            if (request.get_param_value("grant_type") != "authorization_code") {
                fail("unsupported_grant_type", "grant_type must be authorization_code");
                return;
            }
            if (const auto error = _tokens.redeemCode(request.get_param_value("code"),
                                                      request.get_param_value("redirect_uri"))) {
                fail("invalid_grant", *error);
                return;
            }
            Json body;
            body["access_token"] = _tokens.issue(_options.tokenLifetimeSeconds);
            body["token_type"] = "bearer";
            body["expires_in"] = _options.tokenLifetimeSeconds;
            body["scope"] = "files.content.read files.content.write files.metadata.read";
            body["uid"] = "1234567890";
            body["account_id"] = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
            response.set_content(DumpDropboxStyle(body), "application/json");
        });
}

void Simulator::addControlRoutes() {
    // Reads the JSON body of a control call; answers 403 for clients off the loopback and
    // 400 for bad JSON.
    auto control = [this](const std::string& path,
                          std::function<Json(const Json&, httplib::Response&)> action) {
        auto handler = [action](const httplib::Request& request, httplib::Response& response) {
            if (!IsLoopback(request.remote_addr)) {
                response.status = 403;
                response.set_content("control calls are for loopback clients only\n", kPlainText);
                return;
            }
            const Json body =
                request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                response.status = 400;
                response.set_content("control call body is not a JSON object\n", kPlainText);
                return;
            }
            try {
                const Json answer = action(body, response);
                response.set_content(DumpDropboxStyle(answer), "application/json");
            } catch (const Json::exception& e) {
                response.status = 400;
                response.set_content(std::string("bad control call: ") + e.what() + "\n",
                                     kPlainText);
            }
        };
        _server->Post("/control/" + path, handler);
        _server->Get("/control/" + path, handler);
    };
    auto needClient = [this](httplib::Response& response) {
        if (!_client) {
            response.status = 409;
            return false;
        }
        return true;
    };
    const Json ok{{"ok", true}};
    control("client/pause", [=, this](const Json&, httplib::Response& response) {
        return needClient(response) ? (_client->setPaused(true), ok) : Json{{"ok", false}};
    });
    control("client/resume", [=, this](const Json&, httplib::Response& response) {
        return needClient(response) ? (_client->setPaused(false), ok) : Json{{"ok", false}};
    });
    control("client/sync", [=, this](const Json&, httplib::Response& response) {
        return needClient(response) ? (_client->syncOnce(), ok) : Json{{"ok", false}};
    });
    control("client/settings", [=, this](const Json& body, httplib::Response& response) {
        if (!needClient(response)) {
            return Json{{"ok", false}};
        }
        if (body.contains("delay_ms")) {
            _client->setDelay(std::max(1, body["delay_ms"].get<int>()));
        }
        if (body.contains("direction")) {
            const std::string d = body["direction"].get<std::string>();
            _client->setDirection(d == "up"     ? SyncDirection::UpOnly
                                  : d == "down" ? SyncDirection::DownOnly
                                                : SyncDirection::Both);
        }
        if (body.contains("propagate_deletions")) {
            _client->setPropagateDeletions(body["propagate_deletions"].get<bool>());
        }
        return ok;
    });
    control("token/expire", [=, this](const Json& body, httplib::Response& response) {
        if (!_tokens.expire(body.at("token").get<std::string>())) {
            response.status = 404;
            return Json{{"ok", false}};
        }
        return ok;
    });
    control("token/add", [=, this](const Json& body, httplib::Response&) {
        _tokens.add(body.at("token").get<std::string>(),
                    body.value("lifetime", _options.tokenLifetimeSeconds));
        return ok;
    });
    control("fault", [=, this](const Json& body, httplib::Response&) {
        Fault fault;
        fault.count = body.value("count", 1);
        fault.status = body.value("status", 0);
        fault.body = body.value("body", std::string());
        fault.contentType = body.value("content_type", std::string("application/json"));
        fault.stallMs = body.value("stall_ms", 0);
        fault.drop = body.value("drop", false);
        _faults.arm(body.at("route").get<std::string>(), fault);
        return ok;
    });
    control("requests", [this](const Json&, httplib::Response&) { return _log.entries(); });
    control("requests/clear", [=, this](const Json&, httplib::Response&) {
        _log.clear();
        return ok;
    });
}

}  // namespace Sim
