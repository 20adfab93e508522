/*
 * Runs the longpoll listener: a TLS server whose single route hands each request first to the
 * fault hook, then to the cloud store's longpoll with the current backoff. The owner calls bind,
 * then start, which runs the listener on its own thread. stop, also run by the destructor, first
 * shuts the store's journal so that waiting calls return, then stops the server and joins the
 * thread.
 */
#include "sim/NotifyServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "sim/HttpReplies.h"
#include "sim/TlsServer.h"

namespace Sim {

namespace {

// Enough workers for every engine and test that waits at the same time.
constexpr std::size_t kWorkers = 64;
constexpr const char* kRoute = "files/list_folder/longpoll";

}  // namespace

NotifyServer::NotifyServer(const SimOptions& options, CloudStore& store, FaultHook fault,
                           Logger logger)
    : _options(options),
      _store(store),
      _fault(std::move(fault)),
      _server(
          std::make_unique<TlsServer>(options.certificateFile.c_str(), options.keyFile.c_str())),
      _backoffSeconds(options.longpollBackoffSeconds) {
    if (!_server->is_valid()) {
        throw std::runtime_error("cannot use the certificate '" + options.certificateFile +
                                 "' and key '" + options.keyFile + "'");
    }
    _server->set_tcp_nodelay(true);
    // The pool size bounds how many longpolls can wait at once; further requests queue behind
    // them.
    _server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    _server->set_keep_alive_max_count(1000);
    _server->set_write_timeout(5);
    _server->set_read_timeout(5);
    _server->set_keep_alive_timeout(10);
    _server->Post(std::string("/2/") + kRoute,
                  [this](const httplib::Request& request, httplib::Response& response) {
                      handle(request, response);
                  });
    _server->set_logger(std::move(logger));
}

NotifyServer::~NotifyServer() {
    stop();
}

void NotifyServer::handle(const httplib::Request& request, httplib::Response& response) {
    if (_fault(request, response)) {
        return;
    }
    const std::optional<Json> argument = ReadRpcArgument(request, response, kRoute);
    if (!argument) {
        return;
    }
    // The backoff is read per request, so setBackoff reaches calls that start after it, not calls
    // already waiting.
    Answer(response, _store.longpoll(*argument, _backoffSeconds.load()), kRoute);
}

int NotifyServer::bind() {
    // With port 0 the system picks a free port and returns it. A fixed port either binds or yields
    // -1, which the check below turns into an exception naming the asked port.
    _port = _options.notifyPort == 0
                ? _server->bind_to_any_port(_options.host)
                : (_server->bind_to_port(_options.host, _options.notifyPort) ? _options.notifyPort
                                                                             : -1);
    if (_port <= 0) {
        throw std::runtime_error("cannot listen on " + _options.host + ":" +
                                 std::to_string(_options.notifyPort));
    }
    return _port;
}

void NotifyServer::start() {
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // Polls every millisecond until the server reports running, so a caller can connect as soon as
    // start returns.
    while (!_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void NotifyServer::stop() {
    // Without a running thread there is nothing to stop, so stop may run twice, once directly and
    // again from the destructor.
    if (!_thread.joinable()) {
        return;
    }
    // Waiting calls answer at once, so the workers can end.
    _store.journal().shutdown();
    _server->stop();
    _thread.join();
}

std::string NotifyServer::url() const {
    return ListenerUrl(_options.host, _port);
}

std::string ListenerUrl(const std::string& host, int port) {
    const std::string name = host == "127.0.0.1"                   ? "localhost"
                             : host.find(':') != std::string::npos ? "[" + host + "]"
                                                                   : host;
    return "https://" + name + ":" + std::to_string(port);
}

}  // namespace Sim
