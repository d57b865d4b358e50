#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace tavrelon {

// While it lives, every line written to `stream` starts with `prefix`: with several pictures,
// each picture's lines carry its name, the converter's own lines included.
class LinePrefix : private std::streambuf {
  public:
    LinePrefix(std::ostream& stream, std::string prefix);
    ~LinePrefix() override;
    LinePrefix(const LinePrefix&) = delete;
    LinePrefix& operator=(const LinePrefix&) = delete;

  private:
    int overflow(int c) override;
    int sync() override;

    std::ostream& stream_;
    std::streambuf* target_;
    std::string prefix_;
    bool line_start_ = true;
};

}  // namespace tavrelon
