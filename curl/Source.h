// Body sources: hand the library the bytes of a request body on demand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace curl {

class Source {
  public:
    Source() = default;
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Copies at most count bytes; 0 at the end, CURL_READFUNC_ABORT to stop the transfer.
    virtual std::size_t read(char* buffer, std::size_t count) = 0;
    // Bytes still to be sent.
    virtual std::int32_t size() = 0;
};

// A body in memory; owned blocks are released with free.
class DataSource : public Source {
  public:
    DataSource(const void* data, std::int32_t length, bool ownsData);
    ~DataSource() override;

    std::size_t read(char* buffer, std::size_t count) override;
    std::int32_t size() override { return _length - _position; }

  private:
    const char* _data;
    std::int32_t _length;
    std::int32_t _position = 0;
    bool _ownsData;
};

// A body read from a file, optionally deleted afterwards.
class FileSource : public Source {
  public:
    FileSource(std::string fileName, bool removeFile, bool keepOpen);
    ~FileSource() override;

    std::size_t read(char* buffer, std::size_t count) override;
    std::int32_t size() override;

  private:
    std::string _fileName;
    std::FILE* _file = nullptr;
    bool _keepOpen;
    std::int32_t _position = 0;
    bool _removeFile;
};

}  // namespace curl
