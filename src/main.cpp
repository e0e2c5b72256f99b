#include "run.hpp"

#include <filesystem>
#include <iostream>
#include <vector>

#ifdef _WIN32
// Wide arguments keep names outside the ANSI code page intact.
int wmain(int argc, wchar_t* argv[])
#else
int main(int argc, char* argv[])
#endif
{
    const int program_name_count = argc > 0 ? 1 : 0;
    const std::vector<std::filesystem::path> arguments(
        argv + program_name_count, argv + argc);
    return flashmorph::run(arguments, std::cout);
}
