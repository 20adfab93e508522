// Response sinks: receive header and body bytes of a transfer and keep the return code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace curl {

// Request headers, sent in the map's (byte-wise) order as "name: value".
using HeaderMap = std::map<std::string, std::string>;

class Response {
  public:
    Response() = default;
    virtual ~Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Body bytes arrived; false stops the transfer.
    virtual bool onData(const char* bytes, std::size_t count) = 0;
    virtual bool onHeader(const char* bytes, std::size_t count);
    // Called just before the transfer: empties the response.
    virtual void begin() { reset(); }
    // Called just after the transfer, also when it failed.
    virtual void end() {}
    virtual void reset();
    // Parses a single "name: value" header text into the map.
    virtual void parseHeaders(HeaderMap& map) const;

    const std::string& headers() const { return _headers; }
    std::int32_t& returnCode() { return _returnCode; }
    std::int32_t returnCode() const { return _returnCode; }

  protected:
    // Appends with capacity grown in steps of 1024 bytes.
    static void Append(std::string& text, const char* bytes, std::size_t count);

  private:
    std::string _headers;
    std::int32_t _returnCode = 0;
};

// Keeps the whole body in memory, up to a size limit (0: none).
class DataResponse : public Response {
  public:
    explicit DataResponse(std::uint32_t sizeLimit = 0) : _sizeLimit(sizeLimit) {}

    bool onData(const char* bytes, std::size_t count) override;
    void reset() override;

    const std::string& data() const { return _data; }
    bool sizeLimitHit() const { return _sizeLimitHit; }

  private:
    std::string _data;
    std::uint32_t _sizeLimit;
    bool _sizeLimitHit = false;
};

// Keeps a body that holds a secret (a token) up to a size limit, and wipes every copy of it:
// when the buffer grows, when the response is reset and when it is dropped.
class SecretResponse final : public Response {
  public:
    explicit SecretResponse(std::uint32_t sizeLimit);
    ~SecretResponse() override;

    bool onData(const char* bytes, std::size_t count) override;
    void reset() override;

    const std::string& data() const { return _data; }

  private:
    std::string _data;
    std::uint32_t _sizeLimit;
};

}  // namespace curl
