#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tavrelon::xlsx_reading {

// The attributes of one element, as the parser gives them.
class Attributes {
  public:
    explicit Attributes(const char** pairs) : pairs_(pairs) {}

    // The value of the attribute with this local name, whatever its prefix; null if absent.
    const char* find(std::string_view local_name) const;

    // Passes each attribute's local name and value to `take`, in order: one walk for an element
    // whose several attributes are all wanted.
    template <typename Take>
    void each(Take&& take) const;

  private:
    const char** pairs_;  // name, value, ..., null
};

// The local name of an element or attribute: the text after its prefix, if it has one. Parts
// from other writers prefix the spreadsheet names ("x:row"); which namespace is meant is clear
// from the part.
std::string_view local_name(const char* name);

template <typename Take>
void Attributes::each(Take&& take) const {
    for (const char** pair = pairs_; *pair != nullptr; pair += 2) {
        take(local_name(pair[0]), pair[1]);
    }
}

// Receives the elements of a part as they are parsed, by local name.
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const Attributes& attributes) = 0;
    virtual void end(std::string_view) {}
    // Text between tags, in as many pieces as the parser splits it into; left alone unless
    // wanted.
    virtual void text(std::string_view) {}
};

// An XML part parsed as a stream by expat, fed in pieces of any size. Its handler's
// exceptions come out of feed() and finish(). A part that is no well-formed XML, declares a
// document type (and so could define entities that expand without end), nests elements past
// a sane depth or holds one piece of markup longer than a sane bound fails as damaged, with
// an Error that names the file (`describe`) and the part.
class XmlStream {
  public:
    XmlStream(XmlHandler& handler, std::string describe, std::string part);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Parses the next piece of the part.
    void feed(std::string_view bytes);

    // Ends the part: it must be complete.
    void finish();

  private:
    void parse(std::string_view bytes, bool last);
    [[noreturn]] void damaged(const std::string& reason) const;

    static void on_start(void* self, const char* name, const char** attributes);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* text, int length);
    static void on_doctype(void* self, const char*, const char*, const char*, int);
    static void on_entity(void* self, const char*, int, const char*, int, const char*, const char*,
                          const char*, const char*);
    void stop(std::string reason);

    XmlHandler& handler_;
    std::string describe_;
    std::string part_;
    void* parser_ = nullptr;  // expat's XML_Parser
    std::uint64_t fed_ = 0;
    int depth_ = 0;
    std::string refusal_;           // why we stopped the parser, if we did
    std::exception_ptr exception_;  // what the handler threw, if it did
};

}  // namespace tavrelon::xlsx_reading
