#include "open.hpp"
#include "platform.hpp"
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
    flashmorph::platform::report_failed_writes();
    const int program_name_count = argc > 0 ? 1 : 0;
    const std::vector<std::filesystem::path> own(argv + program_name_count, argv + argc);
    // Explorer starts one run per selected file: one of them converts and
    // reports the whole selection.
    const auto names = flashmorph::platform::gather_selection(own);
    if (!names)
        return flashmorph::exit_converted;
    std::string report;
    const int status = flashmorph::open_files(*names, report);
    if (!report.empty()) {
        // A script or a test reads it; a desktop shows it.
        flashmorph::platform::write_standard_output(report);
        flashmorph::platform::show_desktop_message("flashmorph",
                                                   flashmorph::desktop_message(report));
    }
    return status;
}
