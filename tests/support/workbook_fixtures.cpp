#include "workbook_fixtures.h"

#include <zip.h>
#ifdef _WIN32
#include <iowin32.h>
#endif

#include <stdexcept>

namespace tavrelon::testing {

namespace {

constexpr const char* main_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* relationship_types =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts) {
#ifdef _WIN32
    // The wide-character file functions, so that Chinese names work too.
    zlib_filefunc64_def functions{};
    fill_win32_filefunc64W(&functions);
    zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
#else
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
#endif
    if (zip == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    for (const ZipPart& part : parts) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zip, part.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                  part.bytes.size() > 0xFFFFFFF) != ZIP_OK ||
            zipWriteInFileInZip(zip, part.bytes.data(), static_cast<unsigned>(part.bytes.size())) !=
                ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write " + part.name);
        }
    }
    zipClose(zip, nullptr);
}

std::vector<ZipPart> workbook_parts(const HandMadeWorkbook& workbook) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    std::string relationships =
        head +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        relationship_types + workbook.sheet_type + "\" Target=\"worksheets/sheet1.xml\"/>";
    if (!workbook.styles.empty()) {
        relationships += "<Relationship Id=\"rId2\" Type=\"" + std::string(relationship_types) +
                         "styles\" Target=\"styles.xml\"/>";
    }
    if (!workbook.theme.empty()) {
        relationships += "<Relationship Id=\"rId3\" Type=\"" + std::string(relationship_types) +
                         "theme\" Target=\"theme/theme1.xml\"/>";
    }
    relationships += "</Relationships>";
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml",
         head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"xl/workbook.xml", head + "<workbook xmlns=\"" + main_namespace + "\" xmlns:r=\"" +
                                "http://schemas.openxmlformats.org/officeDocument/2006/"
                                "relationships\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", relationships},
        {"xl/worksheets/sheet1.xml",
         head + "<worksheet xmlns=\"" + main_namespace + "\">" + workbook.sheet + "</worksheet>"},
    };
    if (!workbook.styles.empty()) {
        parts.push_back({"xl/styles.xml", head + "<styleSheet xmlns=\"" + main_namespace + "\">" +
                                              workbook.styles + "</styleSheet>"});
    }
    if (!workbook.theme.empty()) {
        parts.push_back({"xl/theme/theme1.xml", workbook.theme});
    }
    return parts;
}

std::string theme_xml(const std::vector<std::string>& scheme) {
    static const char* const slots[] = {"dk1",     "lt1",     "dk2",     "lt2",
                                        "accent1", "accent2", "accent3", "accent4",
                                        "accent5", "accent6", "hlink",   "folHlink"};
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "name=\"Test\"><a:themeElements><a:clrScheme name=\"Test\">";
    for (std::size_t i = 0; i < scheme.size() && i < std::size(slots); ++i) {
        const std::string slot = slots[i];
        // The first two as system colours, as Office writes them.
        const std::string colour = i < 2 ? "<a:sysClr val=\"" +
                                               std::string(i == 0 ? "windowText" : "window") +
                                               "\" lastClr=\"" + scheme[i] + "\"/>"
                                         : "<a:srgbClr val=\"" + scheme[i] + "\"/>";
        xml += "<a:" + slot + ">" + colour + "</a:" + slot + ">";
    }
    xml += "</a:clrScheme></a:themeElements></a:theme>";
    return xml;
}

std::string compound_file(const std::string& stream_name) {
    // The header: the signature, and fields our reader does not look at.
    std::string file(512 + 512, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    file.replace(0, 8, reinterpret_cast<const char*>(signature), 8);
    file[0x1E] = 9;  // 512-byte sectors
    const auto entry = [&](std::size_t at, const std::string& name, char type) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            file[at + 2 * i] = name[i];
        }
        file[at + 64] = static_cast<char>((name.size() + 1) * 2);
        file[at + 66] = type;
    };
    entry(512, "Root Entry", 5);
    entry(512 + 128, stream_name, 2);
    return file;
}

}  // namespace tavrelon::testing
