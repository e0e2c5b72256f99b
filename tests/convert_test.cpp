// The core in-process: the copy driven through stream buffers that fail on
// purpose, and the header patched block by block.
#include "convert.hpp"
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
        {"full before the zero fill of a short input", 10, 10},
    };
    for (const WriteCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::istringstream input(Bytes(test.input_size, 'i'));
        FullDiskBuffer full(test.capacity);
        std::ostream output(&full);
        EXPECT_EQ(convert(input, output), Outcome::write_failed);
    }
}

TEST(ConvertStreams, WritesStrictlyForwardIntoAnyStream)
{
    // A string stream, like a pipe, cannot move past the end it has: the
    // header is patched on the way, never by seeking back.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, 2 * block + 3}) {
        SCOPED_TRACE(size);
        const Bytes data(size, 'i');
        std::istringstream input(data);
        std::ostringstream output;
        EXPECT_EQ(convert(input, output), Outcome::converted);
        EXPECT_EQ(output.str(), expected_conversion(data));
    }
}

// Feeds `input` through a HeaderPatcher in pieces of `piece` bytes, as the
// web page does with the blocks the browser hands it.
Bytes patch_in_pieces(const Bytes& input, std::size_t piece,
                      HeaderPatcher::ReplacedBytes& replaced)
{
    HeaderPatcher patcher;
    Bytes output;
    std::size_t done = 0;
    do {
        const std::size_t size = std::min(piece, input.size() - done);
        Bytes block = input.substr(done, size);
        done += size;
        patcher.patch(block.data(), block.size());
        if (done == input.size()) {
            block.resize(size + minimum_output_size);
            block.resize(patcher.finish(block.data(), size));
        }
        output += block;
    } while (done < input.size());
    replaced = patcher.replaced();
    return output;
}

TEST(HeaderPatcher, PatchesWhereverTheBlocksSplitTheHeader)
{
    std::mt19937 generator(1273);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{12},
                                   std::size_t{13}, std::size_t{48}, std::size_t{49},
                                   std::size_t{50}, block, 3 * block + 1}) {
        const Bytes input = random_bytes(size, generator);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{12}, std::size_t{13},
                                        std::size_t{16}, std::size_t{48}, block}) {
            SCOPED_TRACE("size " + std::to_string(size) + " in pieces of " +
                         std::to_string(piece));
            HeaderPatcher::ReplacedBytes replaced;
            EXPECT_EQ(patch_in_pieces(input, piece, replaced), expected_conversion(input));
            // The bytes the input had at 12, 15 and 48, none past its end.
            const std::size_t offsets[] = {12, 15, 48};
            for (std::size_t index = 0; index < replaced.size(); ++index) {
                if (offsets[index] < size) {
                    ASSERT_TRUE(replaced[index].has_value()) << offsets[index];
                    EXPECT_EQ(*replaced[index],
                              static_cast<unsigned char>(input[offsets[index]]));
                } else {
                    EXPECT_FALSE(replaced[index].has_value()) << offsets[index];
                }
            }
        }
    }
}

TEST(HeaderPatcher, NotesWhatIsPlainlyNoTi83PlusApplication)
{
    Bytes ti73 = sample_application();
    ti73[48] = '\x74';
    Bytes no_signature_but_ti73 = ti73;
    no_signature_but_ti73[3] = 'x';
    struct Case {
        const char* name;
        Bytes input;
        HeaderPatcher::Note note;
    };
    const std::vector<Case> cases = {
        {"an application", sample_application(), HeaderPatcher::Note::none},
        {"the signature alone", "**TIFL**", HeaderPatcher::Note::none},
        {"empty", "", HeaderPatcher::Note::not_a_flash_application},
        {"part of the signature", "**TIFL*", HeaderPatcher::Note::not_a_flash_application},
        {"the signature late", "x**TIFL**" + Bytes(60, 'x'),
         HeaderPatcher::Note::not_a_flash_application},
        {"already for the TI-73", ti73, HeaderPatcher::Note::already_ti73},
        {"no signature, whatever byte 48 says", no_signature_but_ti73,
         HeaderPatcher::Note::not_a_flash_application},
    };
    for (const Case& test : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, block}) {
            SCOPED_TRACE(std::string(test.name) + " in pieces of " + std::to_string(piece));
            HeaderPatcher patcher;
            Bytes data = test.input;
            data.resize(data.size() + minimum_output_size);
            std::size_t done = 0;
            do {
                const std::size_t size = std::min(piece, test.input.size() - done);
                patcher.patch(&data[done], size);
                done += size;
            } while (done < test.input.size());
            patcher.finish(&data[done], 0);
            EXPECT_EQ(patcher.note(), test.note);
        }
    }
}

} // namespace
} // namespace flashmorph::tests
