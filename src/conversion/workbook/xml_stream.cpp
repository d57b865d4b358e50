#include "xml_stream.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "error.h"

namespace tavrelon::xlsx_reading {

namespace {

// Workbook parts nest a handful of elements deep; rich text and extensions a few more.
constexpr int max_depth = 256;

// The longest piece of markup that expat may hold while waiting for its end: a start tag with
// its attributes, a comment. Text between tags streams through and does not count.
constexpr std::uint64_t max_markup = 16 << 20;

XML_Parser parser_of(void* parser) {
    return static_cast<XML_Parser>(parser);
}

}  // namespace

const char* Attributes::find(std::string_view name) const {
    for (const char** pair = pairs_; *pair != nullptr; pair += 2) {
        if (local_name(pair[0]) == name) {
            return pair[1];
        }
    }
    return nullptr;
}

// A loop of its own rather than strchr and strlen: this runs for every attribute of every cell,
// and the names are a few characters long.
std::string_view local_name(const char* name) {
    const char* start = name;
    const char* end = name;
    for (; *end != '\0'; ++end) {
        if (*end == ':') {
            start = end + 1;
        }
    }
    return std::string_view(start, static_cast<std::size_t>(end - start));
}

XmlStream::XmlStream(XmlHandler& handler, std::string describe, std::string part)
    : handler_(handler), describe_(std::move(describe)), part_(std::move(part)) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        throw std::bad_alloc();
    }
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlStream::on_start, &XmlStream::on_end);
    XML_SetCharacterDataHandler(parser, &XmlStream::on_text);
    XML_SetStartDoctypeDeclHandler(parser, &XmlStream::on_doctype);
    XML_SetEntityDeclHandler(parser, &XmlStream::on_entity);
}

XmlStream::~XmlStream() {
    XML_ParserFree(parser_of(parser_));
}

void XmlStream::feed(std::string_view bytes) {
    // expat takes an int's worth at a time.
    constexpr std::size_t most = std::numeric_limits<int>::max() / 2;
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), most);
        parse(bytes.substr(0, count), false);
        bytes.remove_prefix(count);
    }
}

void XmlStream::finish() {
    parse({}, true);
    if (depth_ != 0) {
        damaged("XML 没有结束");
    }
}

void XmlStream::parse(std::string_view bytes, bool last) {
    XML_Parser parser = parser_of(parser_);
    const XML_Status status =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), last ? 1 : 0);
    if (exception_) {
        std::rethrow_exception(exception_);
    }
    if (!refusal_.empty()) {
        damaged(refusal_);
    }
    if (status != XML_STATUS_OK) {
        damaged("第 " + std::to_string(XML_GetCurrentLineNumber(parser)) + " 行不是完好的 XML（" +
                XML_ErrorString(XML_GetErrorCode(parser)) + "）");
    }
    fed_ += bytes.size();
    // Outside its handlers expat gives the position just past the last markup it has
    // finished: what lies beyond is the unfinished piece it holds.
    const XML_Index done = XML_GetCurrentByteIndex(parser);
    if (done >= 0 && fed_ - static_cast<std::uint64_t>(done) > max_markup) {
        damaged("有一段 XML 标记超过了 " + std::to_string(max_markup) + " 字节仍未结束");
    }
}

void XmlStream::damaged(const std::string& reason) const {
    throw Error(describe_ + "的数据已损坏：“" + part_ + "”部分" + reason);
}

void XmlStream::stop(std::string reason) {
    if (refusal_.empty() && !exception_) {
        refusal_ = std::move(reason);
    }
    XML_StopParser(parser_of(parser_), XML_FALSE);
}

// The handlers run inside expat, which is C: no exception may pass through it, so each one is
// kept and rethrown once XML_Parse has returned.
void XmlStream::on_start(void* data, const char* name, const char** attributes) {
    auto* self = static_cast<XmlStream*>(data);
    if (++self->depth_ > max_depth) {
        self->stop("的元素嵌套超过了 " + std::to_string(max_depth) + " 层");
        return;
    }
    try {
        self->handler_.start(local_name(name), Attributes(attributes));
    } catch (...) {
        self->exception_ = std::current_exception();
        XML_StopParser(parser_of(self->parser_), XML_FALSE);
    }
}

void XmlStream::on_end(void* data, const char* name) {
    auto* self = static_cast<XmlStream*>(data);
    --self->depth_;
    try {
        self->handler_.end(local_name(name));
    } catch (...) {
        self->exception_ = std::current_exception();
        XML_StopParser(parser_of(self->parser_), XML_FALSE);
    }
}

void XmlStream::on_text(void* data, const char* text, int length) {
    auto* self = static_cast<XmlStream*>(data);
    try {
        self->handler_.text(std::string_view(text, static_cast<std::size_t>(length)));
    } catch (...) {
        self->exception_ = std::current_exception();
        XML_StopParser(parser_of(self->parser_), XML_FALSE);
    }
}

void XmlStream::on_doctype(void* data, const char*, const char*, const char*, int) {
    static_cast<XmlStream*>(data)->stop("含有文档类型声明（DOCTYPE），工作簿里不该有它");
}

void XmlStream::on_entity(void* data, const char*, int, const char*, int, const char*, const char*,
                          const char*, const char*) {
    static_cast<XmlStream*>(data)->stop("定义了实体，工作簿里不该有它");
}

}  // namespace tavrelon::xlsx_reading
