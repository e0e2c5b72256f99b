#include "open/desktop_message.hpp"
#include "open/open.hpp"
#include "open/selection.hpp"
#include "os/process.hpp"
#include "run.hpp"

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
// Wide arguments keep names outside the ANSI code page intact. A program
// of the GUI subsystem: Explorer opens no console window for it.
int wmain(int argc, wchar_t* argv[])
#else
int main(int argc, char* argv[])
#endif
{
    flashmorph::os::report_failed_writes();
    const int program_name_count = argc > 0 ? 1 : 0;
    const std::vector<std::filesystem::path> own(argv + program_name_count, argv + argc);
    // Explorer starts one run per selected file: one of them converts and
    // reports the whole selection, and each run's status is its own files'.
    std::string report;
    const auto convert = [&report](const std::vector<std::filesystem::path>& names,
                                   std::vector<bool>& converted) {
        return flashmorph::open_files(names, report, converted) == flashmorph::exit_converted;
    };
    // A script or a test reads it; a desktop shows it.
    const auto tell = [&report] {
        if (report.empty())
            return;
        flashmorph::os::write_standard_output(report);
        flashmorph::show_desktop_message("flashmorph", flashmorph::desktop_message(report));
    };
    return flashmorph::convert_selection(own, convert, tell) ? flashmorph::exit_converted
                                                              : flashmorph::exit_failed;
}
