#include "platform.hpp"
#include "run.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace {

class StandardOutput final : public flashmorph::Console {
public:
    bool write(std::string_view text) override
    {
        return flashmorph::platform::write_standard_output(text);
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
    StandardOutput console;
    return flashmorph::run(arguments, console);
}
