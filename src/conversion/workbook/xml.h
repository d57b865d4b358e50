#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "colour/rgb.h"

namespace tavrelon::xlsx {

// The namespaces of the workbook's parts.
inline constexpr std::string_view main_namespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view relationships_namespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view package_relationships_namespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// One attribute of an element: name and unescaped value.
using Attribute = std::pair<std::string_view, std::string_view>;

// Appends XML text to a string; every attribute value and text passes through one escaping
// routine, so no caller escapes by hand.
class XmlText {
  public:
    explicit XmlText(std::string& out) : out_(out) {}

    void declaration();
    void start(std::string_view name, std::initializer_list<Attribute> attributes = {});
    void empty(std::string_view name, std::initializer_list<Attribute> attributes = {});
    // The same, for attributes that vary in number.
    void start(std::string_view name, std::span<const Attribute> attributes);
    void empty(std::string_view name, std::span<const Attribute> attributes);
    void end(std::string_view name);
    // The text of the element started last.
    void text(std::string_view text);

  private:
    void open_tag(std::string_view name, std::span<const Attribute> attributes);

    std::string& out_;
};

// Appends `text` with &, <, >, " and ' replaced by entities.
void append_escaped(std::string& out, std::string_view text);

// A number as the shortest text that reads back as the same double ("9", "1.7109375").
std::string number_text(double value);

// A colour as the workbook's parts store it, opaque: "FF" and then RRGGBB in capitals.
std::string argb_text(Rgb rgb);

}  // namespace tavrelon::xlsx
