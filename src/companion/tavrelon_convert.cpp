// tavrelon-convert: converts pictures into workbooks from the command line, with the window's
// settings unless told otherwise, one picture after another. For batch use, automation and
// benchmarks. This file only reads the command line and runs the batch.
#include <exception>
#include <iostream>
#include <variant>

#include "batch.h"
#include "batch_plan.h"
#include "command_line.h"
#include "console.h"
#include "interrupt_cleanup.h"

int main(int argc, char** argv) {
    const tavrelon::Utf8Console console;
    // From the start: however the program ends, the console's code page is the user's again.
    const tavrelon::InterruptCleanup cleanup([&console] { console.restore(); });
    std::variant<tavrelon::CommandLine, int> read;
    try {
        read = tavrelon::read_command_line(tavrelon::utf8_arguments(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return tavrelon::exit_failed;
    }
    if (const int* status = std::get_if<int>(&read)) {
        return *status;
    }
    const tavrelon::CommandLine& line = std::get<tavrelon::CommandLine>(read);
    std::vector<tavrelon::Job> jobs;
    try {
        jobs = tavrelon::plan(line.pictures, line.output);
        if (jobs.size() > 1) {
            tavrelon::refuse_clashes(jobs);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return tavrelon::exit_failed;
    }
    return tavrelon::convert_all(jobs, line.settings);
}
