// In-process tests: whole runs on real files, and the copy driven through
// stream buffers that fail on purpose.
#include "convert.hpp"
#include "run.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace flashmorph::tests {
namespace {

constexpr std::size_t block = copy_block_size;

// Runs the program in-process on `input` saved as <folder>/app.8xk.
struct RunResult {
    int status;
    std::string console;
    Bytes output;
};

RunResult convert_in(const TempFolder& folder, const Bytes& input)
{
    write_file(folder / "app.8xk", input);
    std::ostringstream console;
    const int status = run({folder / "app"}, console);
    const fs::path output_name = folder / "app.73k";
    return {status, console.str(),
            fs::exists(output_name) ? read_file(output_name) : Bytes()};
}

struct ConversionCase {
    const char* name;
    Bytes input;
};

Bytes repeated(const Bytes& pattern, std::size_t size)
{
    Bytes bytes;
    while (bytes.size() < size)
        bytes += pattern;
    bytes.resize(size);
    return bytes;
}

Bytes every_byte_value()
{
    Bytes bytes;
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
    write_file(folder / "app.73k", Bytes(10000, 'o'));
    const Bytes input = sample_application();
    EXPECT_EQ(convert_in(folder, input).output, expected_conversion(input));
}

// Hands out `good_bytes` of data, then fails the way a file stream does
// when the system reports a read error: by throwing from underflow, which
// the istream turns into badbit.
class FailingReadBuffer : public std::streambuf {
public:
    explicit FailingReadBuffer(std::size_t good_bytes) : data_(good_bytes, 'd')
    {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    int_type underflow() override
    {
        throw std::ios_base::failure("injected read error");
    }

private:
    std::string data_;
};

// Accepts `capacity` bytes, then refuses more, as a full disk does.
class FullDiskBuffer : public std::streambuf {
public:
    explicit FullDiskBuffer(std::size_t capacity) : capacity_(capacity) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        const std::streamsize taken =
            std::min<std::streamsize>(count, capacity_ - written_);
        written_ += taken;
        return taken;
    }
    int_type overflow(int_type character) override
    {
        if (traits_type::eq_int_type(character, traits_type::eof()))
            return traits_type::not_eof(character);
        if (written_ == capacity_)
            return traits_type::eof();
        ++written_;
        return character;
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode) override
    {
        return direction == std::ios_base::beg ? pos_type(offset)
                                               : pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override
    {
        return position;
    }

private:
    std::streamsize capacity_;
    std::streamsize written_ = 0;
};

TEST(ConvertStreams, ReadErrorIsReportedWhereverItStrikes)
{
    for (const std::size_t good_bytes : {std::size_t{0}, std::size_t{30},
                                         block, 2 * block + 5}) {
        SCOPED_TRACE("after " + std::to_string(good_bytes) + " bytes");
        TempFolder folder;
        FailingReadBuffer failing(good_bytes);
        std::istream input(&failing);
        std::ofstream output(folder / "out.73k", std::ios::binary);
        EXPECT_EQ(convert(input, output), Outcome::read_failed);
    }
}

TEST(ConvertStreams, WriteErrorIsReportedWhereverItStrikes)
{
    struct WriteCase {
        const char* name;
        std::size_t input_size;
        std::size_t capacity;
    };
    const std::vector<WriteCase> cases = {
        {"no room at all", 1000, 0},
        {"full in the first block", 1000, 999},
        {"full in a later block", 3 * block, 2 * block + 1},
        {"full only for the patch past the end", 10, 10},
    };
    for (const WriteCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::istringstream input(Bytes(test.input_size, 'i'));
        FullDiskBuffer full(test.capacity);
        std::ostream output(&full);
        EXPECT_EQ(convert(input, output), Outcome::write_failed);
    }
}

TEST(ConvertStreams, StopsBetweenBlocksWhenAsked)
{
    // Asked before each block: the first answer lets one block through.
    static int answers_left;
    const StopRequested after_one_block = [] { return answers_left-- == 0; };
    answers_left = 1;
    std::istringstream input(Bytes(3 * block, 'i'));
    std::stringstream output;
    EXPECT_EQ(convert(input, output, after_one_block), Outcome::stopped);
    EXPECT_EQ(output.str(), Bytes(block, 'i')); // and no header patch
}

TEST(ConvertStreams, OutputThatCannotGrowBySeekingFailsThePatch)
{
    // A string stream, like a pipe, cannot move past the end it has.
    std::istringstream input("short");
    std::ostringstream output;
    EXPECT_EQ(convert(input, output), Outcome::write_failed);
}

} // namespace
} // namespace flashmorph::tests
