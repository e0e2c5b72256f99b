#include "os/process.hpp"
#include "run.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#ifdef __GLIBCXX__
// Should the C++ runtime ever have to end the program (an exception that
// nothing catches, as memory running out would throw), it ends it at once.
// libstdc++'s own handler would write to standard error, which the program
// never uses, and brings its demangler along, whose tables every start of
// the program would relocate.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
#endif

namespace {

class StandardOutput final : public flashmorph::Console {
public:
    bool write(std::string_view text) override
    {
        return flashmorph::os::write_standard_output(text);
    }
};

} // namespace

#ifdef _WIN32
// Wide arguments keep names outside the ANSI code page intact.
int wmain(int argc, wchar_t* argv[])
#else
int main(int argc, char* argv[])
#endif
{
    const int program_name_count = argc > 0 ? 1 : 0;
    const std::vector<std::filesystem::path> arguments(argv + program_name_count, argv + argc);
    flashmorph::os::report_failed_writes();
    StandardOutput console;
    return flashmorph::run(arguments, console);
}
