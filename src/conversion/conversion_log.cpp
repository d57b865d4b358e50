/*
 * Writes messages to standard output, flushing each so that it shows while work continues.
 */
#include "conversion_log.h"

#include <iostream>

namespace tavrelon {

void ConversionLog::standard_output(const std::string& text) {
    std::cout << text << std::flush;
}

void StandardOutputLog::line(const std::string& text) {
    std::cout << text << std::flush;
}

void StandardOutputLog::warning(const std::string& text) {
    std::cout << text << std::flush;
}

// Shares std::cout with line() and warning(), so failures keep their order.
void StandardOutputLog::failure(const std::string& text) {
    std::cout << text << std::flush;
}

}  // namespace tavrelon
