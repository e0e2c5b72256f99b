// The core in-process: the copy driven through a pair of files that hand
// over bytes in every way a system may and fail on purpose, and the header
// patched block by block.
#include "convert.hpp"
#include "scripted_files.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace flashmorph::tests {
namespace {

// Checks the copy and the header patching without running the program. The Convert tests give
// ScriptedFiles a script of piece sizes, system copy behaviour and points of failure, pass it to
// convert_scripted and judge the Outcome, the bytes written or the calls made. The HeaderPatcher
// tests call patch for successive blocks, then finish once at the end, and only then read replaced
// or note. Sizes are given in terms of copy_block_size, so they stay on the edges of a block if
// that constant changes.
constexpr std::size_t block = copy_block_size;

// Shared by the conversion, read error and write error tests. The mode may change the route the
// bytes take, but never the expected outcome.
const SystemCopy every_system_copy[] = {SystemCopy::never, SystemCopy::always,
                                        SystemCopy::stops_midway, SystemCopy::claims_end};

std::string describe(std::size_t size, const ScriptedFiles::Script& script)
{
    // The value unlimited marks the absence of a limit, so it is printed as "any" rather than as a
    // number.
    const auto piece = [](std::size_t bytes) {
        return bytes == unlimited ? std::string("any") : std::to_string(bytes);
    };
    return std::to_string(size) + " bytes, reads of " + piece(script.read_piece) +
           ", writes of " + piece(script.write_piece) + ", system copy " +
           std::to_string(static_cast<int>(script.copy));
}

TEST(Convert, WritesTheInputWithItsHeaderPatchedHoweverTheFilesTakeIt)
{
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 generator(1866);
    // Offset 48 is the last one patched: an input of 48 bytes ends just before it and one of 49
    // just includes it. The sizes around block test a first block that is nearly full, exactly
    // full and overrun by one byte, and the last size ends in a partial block.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{48},
                                   std::size_t{49}, block - 1, block, block + 1,
                                   3 * block + 17}) {
        const Bytes input = random_bytes(size, generator);
        for (const std::size_t read_piece : {unlimited, std::size_t{1}, std::size_t{7},
                                             std::size_t{4096}}) {
            for (const std::size_t write_piece : {unlimited, std::size_t{1}, std::size_t{1000}}) {
                for (const SystemCopy copy : every_system_copy) {
                    const ScriptedFiles::Script script{read_piece, write_piece, copy};
                    SCOPED_TRACE(describe(size, script));
                    ScriptedFiles files(input, script);
                    ASSERT_EQ(convert_scripted(files), Outcome::converted);
                    // Compared inside ASSERT_TRUE so that a mismatch reports a size instead of
                    // printing blocks of binary data.
                    ASSERT_TRUE(files.output() == expected_conversion(input))
                        << files.output().size() << " bytes written";
                    // Beyond the first block, the system copies where it can.
                    if (copy == SystemCopy::always && size > block) {
                        // The first block takes the ordinary route because its header needs
                        // patching. That leaves 1 byte for the system at block + 1, and 2 * block
                        // + 17 at the largest size.
                        EXPECT_EQ(files.copied(), size - block);
                    }
                }
            }
        }
    }
}

TEST(Convert, ReadErrorIsReportedWhereverItStrikes)
{
    // The error strikes before any byte, inside the header, exactly where the first block is full,
    // and inside a later block. The input is 3 * block long, so each point lies before its end and
    // a failed read must not pass for the end of the file.
    for (const std::size_t good_bytes : {std::size_t{0}, std::size_t{30}, block,
                                         2 * block + 5}) {
        for (const SystemCopy copy : every_system_copy) {
            SCOPED_TRACE("after " + std::to_string(good_bytes) + " bytes, system copy " +
                         std::to_string(static_cast<int>(copy)));
            ScriptedFiles::Script script;
            script.copy = copy;
            script.read_fails_at = good_bytes;
            ScriptedFiles files(Bytes(3 * block, 'i'), script);
            EXPECT_EQ(convert_scripted(files), Outcome::read_failed);
        }
    }
}

TEST(Convert, WriteErrorIsReportedWhereverItStrikes)
{
    struct WriteCase {
        const char* name;
        std::size_t input_size;
        std::size_t capacity;
    };
    // The capacity is how many bytes are taken before writing fails. With 999 for an input of 1000
    // just the last byte is refused; with 10 for an input of 10 the data fits, and the failure
    // comes from the zeros added to reach minimum_output_size.
    const std::vector<WriteCase> cases = {
        {"no room at all", 1000, 0},
        {"full in the first block", 1000, 999},
        {"full in a later block", 3 * block, 2 * block + 1},
        {"full before the zero fill of a short input", 10, 10},
    };
    for (const WriteCase& test : cases) {
        for (const SystemCopy copy : every_system_copy) {
            SCOPED_TRACE(std::string(test.name) + ", system copy " +
                         std::to_string(static_cast<int>(copy)));
            ScriptedFiles::Script script;
            script.copy = copy;
            script.write_fails_at = test.capacity;
            ScriptedFiles files(Bytes(test.input_size, 'i'), script);
            EXPECT_EQ(convert_scripted(files), Outcome::write_failed);
        }
    }
}

TEST(Convert, AWriteThatTakesNothingIsAFailureNotARetry)
{
    // A device that takes no byte and says no error would otherwise be
    // asked again for ever.
    for (const std::size_t size : {std::size_t{10}, 3 * block}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        ScriptedFiles::Script script;
        script.write_piece = 0;
        ScriptedFiles files(Bytes(size, 'i'), script);
        EXPECT_EQ(convert_scripted(files), Outcome::write_failed);
        // The outcome alone would not show a few retries before giving up, so the calls are
        // counted.
        EXPECT_EQ(files.write_calls(), 1u);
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
    // The body runs once even for empty input, so finish is still called and the output gets its
    // minimum size.
    do {
        const std::size_t size = std::min(piece, input.size() - done);
        // Within this loop the name block means the current piece and hides the constant declared
        // above.
        Bytes block = input.substr(done, size);
        done += size;
        // Only the data and its size are passed, so the patcher itself has to remember how far
        // into the file earlier calls came.
        patcher.patch(block.data(), block.size());
        if (done == input.size()) {
            // finish may write zeros after the last piece, so room for them is made first. It
            // returns the length to keep, and the second resize drops the rest.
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
        // Pieces of 12 and 48 end just before a patched offset, 13 and 16 just after one, and 1
        // puts every header byte in a call of its own. A piece of block bytes holds the whole
        // header at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{12}, std::size_t{13},
                                        std::size_t{16}, std::size_t{48}, block}) {
            SCOPED_TRACE("size " + std::to_string(size) + " in pieces of " +
                         std::to_string(piece));
            HeaderPatcher::ReplacedBytes replaced;
            EXPECT_EQ(patch_in_pieces(input, piece, replaced), expected_conversion(input));
            // The bytes the input had at 12, 15 and 48, none past its end.
            const std::size_t offsets[] = {12, 15, 48};
            // The entries of replaced are in the same order as offsets, which must have as many
            // elements. For an input of 13 bytes only the first entry holds a value, while those
            // for 15 and 48 are empty.
            for (std::size_t index = 0; index < replaced.size(); ++index) {
                if (offsets[index] < size) {
                    ASSERT_TRUE(replaced[index].has_value()) << offsets[index];
                    // Where char is signed, a byte above 0x7f would be negative and not equal the
                    // stored value without this cast.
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
    // Keeps the changed byte 48 but spoils the signature, to show that the missing signature
    // decides the note.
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
        // Pieces of 1 and 3 split the eight-byte signature, the latter as 3, 3 and 2, so the match
        // has to carry over between calls.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, block}) {
            SCOPED_TRACE(std::string(test.name) + " in pieces of " + std::to_string(piece));
            HeaderPatcher patcher;
            Bytes data = test.input;
            // Leaves room for the zeros finish may add, and gives data[0] an element to point to
            // when the input is empty.
            data.resize(data.size() + minimum_output_size);
            std::size_t done = 0;
            do {
                const std::size_t size = std::min(piece, test.input.size() - done);
                patcher.patch(&data[done], size);
                done += size;
            } while (done < test.input.size());
            // Here the end is announced by an empty last block, unlike in patch_in_pieces, which
            // passes the size of its final piece. The note is read afterwards because an input
            // that stops inside the signature is known to be short only at its end.
            patcher.finish(&data[done], 0);
            EXPECT_EQ(patcher.note(), test.note);
        }
    }
}

} // namespace
} // namespace flashmorph::tests
