#include "run.hpp"

#include "convert.hpp"
#include "platform.hpp"
#include "replacement_file.hpp"

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

constexpr char usage_text[] =
    "flashmorph v1.0 - Tarvelin\n\n"
    "This converts an 83+ 8XK Flash application to TI-73 format (73K).\n\n"
    "Usage: flashmorph [8XK filename]\n"
    "Do not include the extension.";
constexpr char open_failed_text[] = "Could not open 8XK file!";
constexpr char create_failed_text[] = "Could not create 73K file!";
constexpr char read_failed_text[] = "Could not read 8XK file!";
constexpr char write_failed_text[] = "Could not write 73K file!";

// The extension is appended, never substituted: "app.8xk" names
// "app.8xk.8xk", exactly as the user typed it.
fs::path with_extension(const fs::path& base_name, const char* extension)
{
    fs::path name = base_name;
    name += extension;
    return name;
}

// The input and the replacement as the conversion sees them.
class RunFiles final : public Transfer {
public:
    RunFiles(platform::InputFile& input, ReplacementFile& output) : input_(input), output_(output)
    {
    }
    Result read(char* data, std::size_t size) override { return input_.read(data, size); }
    Result write(const char* data, std::size_t size) override
    {
        return output_.write(data, size);
    }
    Result copy(std::size_t size) override { return output_.copy_from(input_, size); }

private:
    platform::InputFile& input_;
    ReplacementFile& output_;
};

// Converts the input into the output and commits it; the message for what
// went wrong, or nullptr.
const char* convert_into(ReplacementFile& output, platform::InputFile& input)
{
    Block block;
    RunFiles files(input, output);
    switch (convert(files, block)) {
    case Outcome::read_failed:
        return read_failed_text;
    case Outcome::write_failed:
        // No temporary could be made, or the output was too large to
        // rewrite in place: the old file was never touched.
        return output.refused() ? create_failed_text : write_failed_text;
    case Outcome::converted:
        break;
    }
    switch (output.commit()) {
    case ReplacementFile::Commit::committed:
        return nullptr;
    case ReplacementFile::Commit::write_failed:
        return write_failed_text;
    case ReplacementFile::Commit::refused:
        break;
    }
    return create_failed_text;
}

// Every failure is told, and the status says so whether or not the
// console could take the text.
int report(Console& console, const char* text)
{
    console.write(text);
    return exit_failed;
}

} // namespace

const char* convert_file(const fs::path& input_name, const fs::path& output_name)
{
    platform::InputFile input;
    if (input.open(input_name) || input.kind() == platform::InputFile::Kind::folder)
        return open_failed_text;

    ReplacementFile output(output_name, input);
    if (output.refused())
        return create_failed_text;
    const char* failure = convert_into(output, input);
    // Before a word is printed: standard output may be a pipe that nobody
    // reads, or a terminal about to close.
    output.roll_back();
    return failure;
}

int run(const std::vector<fs::path>& arguments, Console& console)
{
    if (arguments.size() != 1)
        return report(console, usage_text);

    const fs::path& base_name = arguments.front();
    const char* failure = convert_file(with_extension(base_name, input_extension),
                                       with_extension(base_name, output_extension));
    return failure != nullptr ? report(console, failure) : exit_converted;
}

} // namespace flashmorph
