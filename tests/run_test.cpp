// Whole runs in-process, on real files: run() as main() calls it.
#include "convert.hpp"
#include "run.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace flashmorph::tests {
namespace {

// Saves an input as app.8xk in a temporary folder, calls run() on the name without its extension,
// and checks what comes back: the exit status, the console text and the bytes of app.73k. The
// tests all go through convert_in(), and take their expected bytes from expected_conversion(),
// from a table by offset, or from the input itself. Sizes cluster around the 49-byte minimum and
// the conversion's block size.
constexpr std::size_t block = copy_block_size;

// What an in-process run of the program printed, returned, and wrote.
struct RunResult {
    int status;
    std::string console;
    // Empty when app.73k does not exist. An expected output has at least 49 bytes, so a missing
    // file still fails the comparison.
    Bytes output;
};

// What run() writes to its console.
class CapturedConsole final : public Console {
public:
    // Appends, so text written in several calls reads as one, and reports success each time.
    bool write(std::string_view text) override
    {
        text_ += text;
        return true;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

RunResult convert_in(const TempFolder& folder, const Bytes& input)
{
    write_file(folder / "app.8xk", input);
    CapturedConsole console;
    const int status = run({folder / "app"}, console);
    const fs::path output_name = folder / "app.73k";
    return {status, console.text(),
            fs::exists(output_name) ? read_file(output_name) : Bytes()};
}

struct ConversionCase {
    const char* name;
    Bytes input;
};

Bytes repeated(const Bytes& pattern, std::size_t size)
{
    Bytes bytes;
    // Overshoots by whole patterns, then cuts: 6 bytes repeated to 1000 grow to 1002 first. An
    // empty pattern with a nonzero size would loop forever.
    while (bytes.size() < size)
        bytes += pattern;
    bytes.resize(size);
    return bytes;
}

Bytes every_byte_value()
{
    Bytes bytes;
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return repeated(bytes, 4096);
}

TEST(Conversion, WritesTheInputWithItsHeaderPatched)
{
    std::mt19937 generator(8273);
    const std::vector<ConversionCase> cases = {
        {"empty input", Bytes()},
        {"shorter than the date", Bytes(10, 'x')},
        {"ends inside the header", Bytes(20, '\xff')},
        {"one byte short of the device byte", Bytes(48, '\x55')},
        {"ends at the device byte", Bytes(49, '\x55')},
        {"a whole application", sample_application()},
        {"line ends and end-of-file marks", repeated("\r\n\x1a\n\r\x1a", 1000)},
        {"every byte value", every_byte_value()},
        {"exactly one block", random_bytes(block, generator)},
        {"blocks and a tail", random_bytes(3 * block + 17, generator)},
    };
    for (const ConversionCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each case, so no earlier app.73k can stand in for one that was not
        // written.
        TempFolder folder;
        const RunResult result = convert_in(folder, test.input);
        EXPECT_EQ(result.status, exit_converted);
        EXPECT_EQ(result.console, "");
        EXPECT_EQ(result.output, expected_conversion(test.input));
    }
}

TEST(Conversion, EmptyInputBecomesABareHeader)
{
    TempFolder folder;
    const Bytes output = convert_in(folder, Bytes()).output;
    ASSERT_EQ(output.size(), 49u);
    for (std::size_t offset = 0; offset < output.size(); ++offset) {
        SCOPED_TRACE(offset);
        // Spelled out by offset, so this test does not rest on expected_conversion().
        const char expected = offset == 12   ? '\x08'
                              : offset == 15 ? '\x01'
                              : offset == 48 ? '\x74'
                                             : '\0';
        EXPECT_EQ(output[offset], expected);
    }
}

TEST(Conversion, AlreadyPatchedHeaderComesOutIdentical)
{
    Bytes input = sample_application();
    input[12] = '\x08';
    input[15] = '\x01';
    input[48] = '\x74';
    TempFolder folder;
    EXPECT_EQ(convert_in(folder, input).output, input);
}

TEST(Conversion, RandomInputsOfManySizes)
{
    std::mt19937 generator(20261222);
    // Shared by all sizes, so each run after the first replaces an existing app.73k.
    TempFolder folder;
    for (std::size_t size = 0; size <= 200; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes input = random_bytes(size, generator);
        const RunResult result = convert_in(folder, input);
        ASSERT_EQ(result.status, exit_converted);
        ASSERT_EQ(result.output, expected_conversion(input));
    }
}

TEST(Conversion, ReplacesALongerOutputWithoutLeavingItsTail)
{
    TempFolder folder;
    // Far longer than the 112 bytes of the sample's output: without truncation or replacement,
    // 9888 old bytes would remain.
    write_file(folder / "app.73k", Bytes(10000, 'o'));
    const Bytes input = sample_application();
    EXPECT_EQ(convert_in(folder, input).output, expected_conversion(input));
}

} // namespace
} // namespace flashmorph::tests
