#include "convert_file.hpp"

#include "convert.hpp"
#include "os/files.hpp"
#include "replacement_file.hpp"

#include <new>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

// The input and the replacement as the conversion sees them.
class RunFiles final : public Transfer {
public:
    RunFiles(os::InputFile& input, ReplacementFile& output) : input_(input), output_(output) {}
    Result read(char* data, std::size_t size) override
    {
        const os::Moved got = input_.read(data, size);
        return {got.bytes, got.error};
    }
    Result write(const char* data, std::size_t size) override
    {
        return output_.write(data, size);
    }
    Result copy(std::size_t size) override { return output_.copy_from(input_, size); }

private:
    os::InputFile& input_;
    ReplacementFile& output_;
};

// Converts the input into the output and commits it.
Failure convert_into(ReplacementFile& output, os::InputFile& input)
{
    Block block;
    RunFiles files(input, output);
    switch (convert(files, block)) {
    case Outcome::read_failed:
        return Failure::input_not_read;
    case Outcome::write_failed:
        // Refused at its first write (no temporary could be made, or too
        // large to rewrite in place): the old file was never touched.
        return output.failure() != Failure::none ? output.failure()
                                                 : Failure::output_not_written;
    case Outcome::converted:
        break;
    }
    return output.commit();
}

Failure convert_opened(const fs::path& input_name, const fs::path& output_name)
{
    // Windows opens a device for NUL.8xk, in any folder.
    if (os::names_a_device(input_name))
        return Failure::input_not_opened;
    os::InputFile input;
    if (input.open(input_name) || input.kind() == os::InputFile::Kind::folder)
        return Failure::input_not_opened;
    ReplacementFile output(output_name, input);
    if (output.failure() != Failure::none)
        return output.failure();
    const Failure failure = convert_into(output, input);
    // Before a word is printed: standard output may be a pipe that nobody
    // reads, or a terminal about to close.
    output.roll_back();
    return failure;
}

} // namespace

Failure convert_file(const fs::path& input_name, const fs::path& output_name)
{
    try {
        return convert_opened(input_name, output_name);
    } catch (const std::bad_alloc&) {
        // Whatever was made is gone with the objects that held it.
        return Failure::output_refused;
    }
}

} // namespace flashmorph
